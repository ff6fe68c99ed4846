#pragma once

// Merge: the values of several publishers of one type, in arrival order
// (`first.merge(second, third, fourth)`). Subscribes them in the order
// given; finishes once all have finished; fails with the first failure and
// then cancels the others. Deliveries from different threads are passed on
// one at a time.

#include "platform/reactive/Publisher.h"
#include "platform/reactive/detail/Gate.h"
#include "platform/reactive/detail/Upstreams.h"

#include <atomic>
#include <tuple>
#include <type_traits>

namespace platform::reactive {

template<class First, class... Others>
class Merge : public PublisherOperators<Merge<First, Others...>> {
public:
    using Output = typename First::Output;
    using Failure = typename First::Failure;
    static_assert((std::is_same_v<typename Others::Output, Output> && ...), "merged publishers share their output");
    static_assert((std::is_same_v<typename Others::Failure, Failure> && ...), "merged publishers share their failure");

    explicit Merge(First first, Others... others)
        : m_upstreams(std::move(first), std::move(others)...)
    {
    }

    void subscribe(SubscriberPtr<Output, Failure> downstream) const
    {
        auto state = std::make_shared<State>(std::move(downstream));
        state->open();
        std::apply(
            [&](const auto&... upstreams) {
                std::size_t key = 0;
                // In order; once the downstream has cancelled, the rest are
                // not subscribed.
                (
                    [&] {
                        if (state->isActive())
                            upstreams.subscribe(std::make_shared<SideType>(state, key));
                        ++key;
                    }(),
                    ...);
            },
            m_upstreams);
    }

private:
    struct State final : detail::Gate<Output, Failure> {
        explicit State(SubscriberPtr<Output, Failure> downstream)
            : detail::Gate<Output, Failure>(std::move(downstream))
        {
        }
        void receive(detail::SideTag<0>, std::size_t, const Output& value) { this->send(value); }
        void complete(detail::SideTag<0>, std::size_t, const Completion<Failure>& completion)
        {
            if (!completion.isFinished()) {
                upstreams.cancelAll();
                this->Gate::complete(completion);
                return;
            }
            if (remaining.fetch_sub(1) == 1)
                this->Gate::complete(completion);
        }
        void onCancel() override { upstreams.cancelAll(); }

        using Gate = detail::Gate<Output, Failure>;
        detail::Upstreams upstreams;
        std::atomic<std::size_t> remaining { 1 + sizeof...(Others) };
    };
    using SideType = detail::Side<State, detail::SideTag<0>, Output, Failure>;

    std::tuple<First, Others...> m_upstreams;
};

} // namespace platform::reactive
