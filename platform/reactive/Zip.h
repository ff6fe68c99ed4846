#pragma once

// Zip: pairs of the n-th values of two publishers (`a.zip(b)`), the first
// with the first, the second with the second. Values wait for their partner.
// Finishes when a side has finished and none of its values waits any more
// (no further pair can form), cancelling the other side; fails with the
// first failure.

#include "platform/reactive/Publisher.h"
#include "platform/reactive/detail/Gate.h"
#include "platform/reactive/detail/Upstreams.h"

#include <deque>
#include <type_traits>
#include <utility>

namespace platform::reactive {

template<class A, class B>
class Zip : public PublisherOperators<Zip<A, B>> {
public:
    using Output = std::pair<typename A::Output, typename B::Output>;
    using Failure = typename A::Failure;
    static_assert(std::is_same_v<typename B::Failure, Failure>, "zipped publishers share their failure");

    Zip(A a, B b)
        : m_a(std::move(a))
        , m_b(std::move(b))
    {
    }

    void subscribe(SubscriberPtr<Output, Failure> downstream) const
    {
        auto state = std::make_shared<State>(std::move(downstream));
        state->open();
        m_a.subscribe(std::make_shared<detail::Side<State, detail::SideTag<0>, typename A::Output, Failure>>(state, 0));
        if (state->isActive())
            m_b.subscribe(std::make_shared<detail::Side<State, detail::SideTag<1>, typename B::Output, Failure>>(state, 1));
    }

private:
    struct State final : detail::Gate<Output, Failure> {
        using Gate = detail::Gate<Output, Failure>;
        explicit State(SubscriberPtr<Output, Failure> downstream)
            : Gate(std::move(downstream))
        {
        }
        template<int N, class Value>
        void receive(detail::SideTag<N>, std::size_t, const Value& value)
        {
            bool ended = false;
            this->withLock([&] {
                if constexpr (N == 0)
                    waitingA.push_back(value);
                else
                    waitingB.push_back(value);
                while (!waitingA.empty() && !waitingB.empty()) {
                    Output pair(std::move(waitingA.front()), std::move(waitingB.front()));
                    waitingA.pop_front();
                    waitingB.pop_front();
                    this->send(pair);
                }
                ended = cannotPair();
            });
            if (ended)
                finish();
        }
        template<int N>
        void complete(detail::SideTag<N>, std::size_t, const Completion<Failure>& completion)
        {
            if (!completion.isFinished()) {
                upstreams.cancelAll();
                Gate::complete(completion);
                return;
            }
            bool ended = false;
            this->withLock([&] {
                (N == 0 ? finishedA : finishedB) = true;
                ended = cannotPair();
            });
            if (ended)
                finish();
        }
        void onCancel() override { upstreams.cancelAll(); }

        // Under the gate's lock.
        bool cannotPair() const { return (finishedA && waitingA.empty()) || (finishedB && waitingB.empty()); }
        void finish()
        {
            upstreams.cancelAll();
            Gate::complete(Completion<Failure>::finished());
        }

        detail::Upstreams upstreams;
        // Guarded by the gate's lock.
        std::deque<typename A::Output> waitingA;
        std::deque<typename B::Output> waitingB;
        bool finishedA = false;
        bool finishedB = false;
    };

    A m_a;
    B m_b;
};

} // namespace platform::reactive
