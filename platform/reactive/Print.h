#pragma once

// Print: a trace stage (`publisher.print(label, stream)`). Passes everything
// through unchanged and writes one line per event into the text output
// stream: "<label>: receive subscription: (<label>)", "<label>: request
// unlimited", "<label>: receive value: (<value>)", "<label>: receive
// finished", "<label>: receive error: (<error>)", "<label>: receive cancel".
// Each line is one `write` call and ends in "\n". Values are described by
// `operator<<` when they have one, optionals as "Optional(...)" or "nil",
// pairs as "(a, b)", anything else as "<value>".
//
// The stream is copied into each subscription and written on the thread of
// the event it reports.

#include "platform/reactive/Publisher.h"

#include <atomic>
#include <exception>
#include <memory>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <utility>

namespace platform::reactive {

namespace detail {

template<class T>
concept Streamable = requires(std::ostream& out, const T& value) { out << value; };

template<class T>
struct IsOptional : std::false_type { };
template<class T>
struct IsOptional<std::optional<T>> : std::true_type { };
template<class T>
struct IsPair : std::false_type { };
template<class A, class B>
struct IsPair<std::pair<A, B>> : std::true_type { };

template<class T>
void describe(std::ostream& out, const T& value)
{
    if constexpr (IsOptional<T>::value) {
        if (!value) {
            out << "nil";
        } else {
            out << "Optional(";
            describe(out, *value);
            out << ')';
        }
    } else if constexpr (IsPair<T>::value) {
        out << '(';
        describe(out, value.first);
        out << ", ";
        describe(out, value.second);
        out << ')';
    } else if constexpr (std::is_same_v<T, bool>) {
        out << (value ? "true" : "false");
    } else if constexpr (std::is_same_v<T, std::exception_ptr>) {
        try {
            if (value)
                std::rethrow_exception(value);
            out << "nil";
        } catch (const std::exception& error) {
            out << error.what();
        } catch (...) {
            out << "<error>";
        }
    } else if constexpr (Streamable<T>) {
        out << value;
    } else {
        out << "<value>";
    }
}

template<class T>
std::string description(const T& value)
{
    std::ostringstream out;
    describe(out, value);
    return out.str();
}

} // namespace detail

template<class Upstream, class Stream>
class Print : public PublisherOperators<Print<Upstream, Stream>> {
public:
    using Output = typename Upstream::Output;
    using Failure = typename Upstream::Failure;

    Print(Upstream upstream, std::string label, Stream stream)
        : m_upstream(std::move(upstream))
        , m_prefix(label.empty() ? std::string() : label + ": ")
        , m_label(std::move(label))
        , m_stream(std::move(stream))
    {
    }

    void subscribe(SubscriberPtr<Output, Failure> downstream) const
    {
        m_upstream.subscribe(std::make_shared<Inner>(std::move(downstream), m_prefix, m_label, m_stream));
    }

private:
    struct Trace {
        std::string prefix;
        std::string label;
        Stream stream;

        void line(const std::string& text)
        {
            const std::string whole = prefix + text + "\n";
            stream.write(whole);
        }
    };

    // Writes "receive cancel" before passing the cancel on.
    class TracedSubscription final : public Cancellable {
    public:
        TracedSubscription(std::shared_ptr<Cancellable> upstream, std::shared_ptr<Trace> trace)
            : m_upstream(std::move(upstream))
            , m_trace(std::move(trace))
        {
        }
        void cancel() override
        {
            if (m_cancelled.exchange(true))
                return;
            m_trace->line("receive cancel");
            m_upstream->cancel();
        }

    private:
        const std::shared_ptr<Cancellable> m_upstream;
        const std::shared_ptr<Trace> m_trace;
        std::atomic<bool> m_cancelled { false };
    };

    class Inner final : public Subscriber<Output, Failure> {
    public:
        Inner(SubscriberPtr<Output, Failure> downstream, std::string prefix, std::string label, Stream stream)
            : m_downstream(std::move(downstream))
            , m_trace(std::make_shared<Trace>(Trace { std::move(prefix), std::move(label), std::move(stream) }))
        {
        }
        void receiveSubscription(std::shared_ptr<Cancellable> subscription) override
        {
            m_trace->line("receive subscription: (" + m_trace->label + ")");
            m_trace->line("request unlimited");
            m_downstream->receiveSubscription(std::make_shared<TracedSubscription>(std::move(subscription), m_trace));
        }
        void receive(const Output& value) override
        {
            m_trace->line("receive value: (" + detail::description(value) + ")");
            m_downstream->receive(value);
        }
        void receiveCompletion(const Completion<Failure>& completion) override
        {
            if (completion.isFinished())
                m_trace->line("receive finished");
            else if constexpr (!std::is_same_v<Failure, Never>)
                m_trace->line("receive error: (" + detail::description(completion.error()) + ")");
            m_downstream->receiveCompletion(completion);
        }

    private:
        const SubscriberPtr<Output, Failure> m_downstream;
        const std::shared_ptr<Trace> m_trace;
    };

    Upstream m_upstream;
    std::string m_prefix;
    std::string m_label;
    Stream m_stream;
};

} // namespace platform::reactive
