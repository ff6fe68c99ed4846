#pragma once

// FlatMap: for each value, the publisher that `transform` makes of it,
// subscribed at once and kept subscribed; their values merged in arrival
// order (`publisher.flatMap(transform)`). There is no limit on how many
// inner publishers stay subscribed. Finishes once the source and every inner
// publisher have finished; the first failure, of the source or of an inner
// one, ends everything.
//
// The failure type is the source's, or the inner publishers' when the source
// cannot fail; an inner publisher that cannot fail fits any source.

#include "platform/reactive/Publisher.h"
#include "platform/reactive/detail/Gate.h"
#include "platform/reactive/detail/Upstreams.h"

#include <cstddef>
#include <type_traits>

namespace platform::reactive {

template<class Upstream, class Transform>
class FlatMap : public PublisherOperators<FlatMap<Upstream, Transform>> {
    using Input = typename Upstream::Output;
    using UpstreamFailure = typename Upstream::Failure;
    using Inner = std::decay_t<std::invoke_result_t<Transform&, const Input&>>;
    using InnerFailure = typename Inner::Failure;

public:
    using Output = typename Inner::Output;
    using Failure = std::conditional_t<std::is_same_v<UpstreamFailure, Never>, InnerFailure, UpstreamFailure>;
    static_assert(std::is_same_v<InnerFailure, Failure> || std::is_same_v<InnerFailure, Never>,
        "inner publishers fail as the source does, or cannot fail");

    FlatMap(Upstream upstream, Transform transform)
        : m_upstream(std::move(upstream))
        , m_transform(std::move(transform))
    {
    }

    void subscribe(SubscriberPtr<Output, Failure> downstream) const
    {
        auto state = std::make_shared<State>(std::move(downstream), m_transform);
        state->open();
        state->self = state;
        m_upstream.subscribe(std::make_shared<detail::Side<State, detail::SideTag<0>, Input, UpstreamFailure>>(state, 0));
    }

private:
    struct State final : detail::Gate<Output, Failure> {
        using Gate = detail::Gate<Output, Failure>;
        State(SubscriberPtr<Output, Failure> downstream, Transform transform)
            : Gate(std::move(downstream))
            , transform(std::move(transform))
        {
        }

        // A value of the source: subscribe its inner publisher.
        void receive(detail::SideTag<0>, std::size_t, const Input& value)
        {
            auto inner = transform(value);
            std::size_t key = 0;
            this->withLock([&] {
                key = nextKey++;
                ++activeInners;
            });
            if (!this->isActive())
                return;
            auto strong = self.lock();
            inner.subscribe(std::make_shared<detail::Side<State, detail::SideTag<1>, Output, InnerFailure>>(strong, key));
        }
        void complete(detail::SideTag<0>, std::size_t, const Completion<UpstreamFailure>& completion)
        {
            if (!completion.isFinished()) {
                fail(convertCompletion<Failure>(completion));
                return;
            }
            bool done = false;
            this->withLock([&] {
                sourceFinished = true;
                done = activeInners == 0;
            });
            if (done)
                Gate::complete(Completion<Failure>::finished());
        }

        // Inner publishers.
        void receive(detail::SideTag<1>, std::size_t, const Output& value) { this->send(value); }
        void complete(detail::SideTag<1>, std::size_t, const Completion<InnerFailure>& completion)
        {
            if (!completion.isFinished()) {
                fail(convertCompletion<Failure>(completion));
                return;
            }
            bool done = false;
            this->withLock([&] { done = --activeInners == 0 && sourceFinished; });
            if (done)
                Gate::complete(Completion<Failure>::finished());
        }

        void fail(const Completion<Failure>& failure)
        {
            upstreams.cancelAll();
            Gate::complete(failure);
        }
        void onCancel() override { upstreams.cancelAll(); }

        Transform transform;
        detail::Upstreams upstreams;
        std::weak_ptr<State> self;
        // Guarded by the gate's lock.
        std::size_t nextKey = 1;
        std::size_t activeInners = 0;
        bool sourceFinished = false;
    };

    Upstream m_upstream;
    Transform m_transform;
};

} // namespace platform::reactive
