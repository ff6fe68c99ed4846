#pragma once

// The operators that work inside their source's deliveries (map, filter,
// compactMap, dropFirst). PassThrough is their subscriber on the source: it
// hands the source's subscription on unchanged, so a cancel goes straight to
// the source, and forwards the completion. PassThroughOperator is the rest:
// each subscription gets its own copy of the operator's `Step`, called with
// every value and the downstream (`step(value, downstream)`).
//
// Private machinery of platform/reactive.

#include "platform/reactive/Publisher.h"
#include "platform/reactive/Subscriber.h"

#include <memory>
#include <utility>

namespace platform::reactive::detail {

template<class Input, class Output, class Failure>
class PassThrough : public Subscriber<Input, Failure> {
public:
    explicit PassThrough(SubscriberPtr<Output, Failure> downstream)
        : m_downstream(std::move(downstream))
    {
    }
    void receiveSubscription(std::shared_ptr<Cancellable> subscription) override
    {
        m_downstream->receiveSubscription(std::move(subscription));
    }
    void receiveCompletion(const Completion<Failure>& completion) override
    {
        m_downstream->receiveCompletion(completion);
    }

protected:
    const SubscriberPtr<Output, Failure> m_downstream;
};

template<class Self, class Upstream, class Out, class Step>
class PassThroughOperator : public PublisherOperators<Self> {
    using Input = typename Upstream::Output;

public:
    using Output = Out;
    using Failure = typename Upstream::Failure;

    PassThroughOperator(Upstream upstream, Step step)
        : m_upstream(std::move(upstream))
        , m_step(std::move(step))
    {
    }

    void subscribe(SubscriberPtr<Output, Failure> downstream) const
    {
        m_upstream.subscribe(std::make_shared<Inner>(std::move(downstream), m_step));
    }

private:
    class Inner final : public PassThrough<Input, Output, Failure> {
    public:
        Inner(SubscriberPtr<Output, Failure> downstream, Step step)
            : PassThrough<Input, Output, Failure>(std::move(downstream))
            , m_step(std::move(step))
        {
        }
        void receive(const Input& value) override { m_step(value, *this->m_downstream); }

    private:
        Step m_step;
    };

    Upstream m_upstream;
    Step m_step;
};

} // namespace platform::reactive::detail
