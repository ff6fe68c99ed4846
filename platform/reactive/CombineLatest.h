#pragma once

// CombineLatest: pairs of the latest values of two publishers
// (`a.combineLatest(b)`). The first pair comes once both have sent a value;
// after that every value of either side gives a pair with the other side's
// latest. Finishes once both have finished; fails with the first failure and
// cancels the other side.

#include "platform/reactive/Publisher.h"
#include "platform/reactive/detail/Gate.h"
#include "platform/reactive/detail/Upstreams.h"

#include <optional>
#include <type_traits>
#include <utility>

namespace platform::reactive {

template<class A, class B>
class CombineLatest : public PublisherOperators<CombineLatest<A, B>> {
public:
    using Output = std::pair<typename A::Output, typename B::Output>;
    using Failure = typename A::Failure;
    static_assert(std::is_same_v<typename B::Failure, Failure>, "combined publishers share their failure");

    CombineLatest(A a, B b)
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
            // Under the gate's lock, so that pairs leave in the order their
            // values came in, also from two threads.
            this->withLock([&] {
                if constexpr (N == 0)
                    latestA = value;
                else
                    latestB = value;
                if (latestA && latestB)
                    this->send(Output(*latestA, *latestB));
            });
        }
        template<int N>
        void complete(detail::SideTag<N>, std::size_t, const Completion<Failure>& completion)
        {
            if (!completion.isFinished()) {
                upstreams.cancelAll();
                Gate::complete(completion);
                return;
            }
            bool both = false;
            this->withLock([&] { both = ++finished == 2; });
            if (both)
                Gate::complete(completion);
        }
        void onCancel() override { upstreams.cancelAll(); }

        detail::Upstreams upstreams;
        // Guarded by the gate's lock.
        std::optional<typename A::Output> latestA;
        std::optional<typename B::Output> latestB;
        int finished = 0;
    };

    A m_a;
    B m_b;
};

} // namespace platform::reactive
