#pragma once

// Future: a publisher of one eventual value. The body runs at once, when the
// future is made, and receives a promise; the first call of the promise
// settles the future and later calls are ignored. Every subscriber, also one
// that comes after the settling, gets the value and then "finished" (or the
// failure).
//
//     Future<QImage, Never> image([request](auto promise) {
//         downloadImage(request, [promise](const QImage& loaded) { promise(loaded); });
//     });
//
// A handle: copies share the outcome. The promise may be called from any
// thread, and kept or dropped freely; a future never settled delivers
// nothing until its subscribers cancel. Subscribers present when it settles
// receive on the settling thread, inside the promise call; later ones inside
// `subscribe`.

#include "platform/reactive/Publisher.h"
#include "platform/reactive/detail/Gate.h"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace platform::reactive {

template<class Value, class Error = Never>
class Future : public PublisherOperators<Future<Value, Error>> {
public:
    using Output = Value;
    using Failure = Error;

private:
    using Gate = detail::Gate<Output, Failure>;

    class State {
    public:
        void settle(std::optional<Output> value, std::optional<Failure> error)
        {
            std::vector<std::shared_ptr<Gate>> waiting;
            {
                std::lock_guard lock(m_mutex);
                if (m_settled)
                    return;
                m_settled = true;
                m_value = std::move(value);
                m_error = std::move(error);
                waiting.swap(m_waiting);
            }
            for (auto& gate : waiting)
                deliver(*gate);
        }

        void subscribe(SubscriberPtr<Output, Failure> downstream)
        {
            auto gate = std::make_shared<Gate>(std::move(downstream));
            gate->open();
            {
                std::lock_guard lock(m_mutex);
                if (!m_settled) {
                    m_waiting.push_back(std::move(gate));
                    return;
                }
            }
            deliver(*gate);
        }

    private:
        // The outcome is written once, before m_settled is set, and read only
        // after seeing it set under the mutex.
        void deliver(Gate& gate)
        {
            if (m_value) {
                if (gate.send(*m_value))
                    gate.complete(Completion<Failure>::finished());
            } else {
                gate.complete(Completion<Failure>::failure(*m_error));
            }
        }

        std::mutex m_mutex;
        // Guarded by m_mutex until settled, then read-only.
        bool m_settled = false;
        std::optional<Output> m_value;
        std::optional<Failure> m_error;
        std::vector<std::shared_ptr<Gate>> m_waiting;
    };

public:
    // Settles the future; callable as `promise(value)` or
    // `promise.fail(error)`. Copyable; any copy may settle it.
    class Promise {
    public:
        void operator()(Output value) const { m_state->settle(std::move(value), std::nullopt); }
        void fail(Failure error) const
            requires(!std::is_same_v<Failure, Never>)
        {
            m_state->settle(std::nullopt, std::move(error));
        }

    private:
        friend class Future;
        explicit Promise(std::shared_ptr<State> state)
            : m_state(std::move(state))
        {
        }
        std::shared_ptr<State> m_state;
    };

    explicit Future(const std::function<void(Promise)>& body)
        : m_state(std::make_shared<State>())
    {
        body(Promise(m_state));
    }

    void subscribe(SubscriberPtr<Output, Failure> downstream) const { m_state->subscribe(std::move(downstream)); }

private:
    std::shared_ptr<State> m_state;
};

} // namespace platform::reactive
