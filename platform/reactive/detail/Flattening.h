#pragma once

// Flattening: what the operators that subscribe the publishers made of a
// source's values (FlatMap, SwitchToLatest) have in common. The source and
// the inner publishers, each under a key of its own, are the gate's
// upstreams; the first failure that counts, of the source or of an inner
// publisher, ends everything; the operator finishes once the source has
// finished and no inner publisher is active. `Policy` decides which inner
// publishers count, always under the gate's lock:
//
//     std::size_t start(std::size_t key); // a new inner publisher; the key of one to cancel, or 0
//     bool counts(std::size_t key) const; // whether its values and completion count
//     bool end(std::size_t key);          // it finished (it counts); true when none is active now
//     bool noneActive() const;
//
// Private machinery of platform/reactive.

#include "platform/reactive/Publisher.h"
#include "platform/reactive/detail/Gate.h"
#include "platform/reactive/detail/Upstreams.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

namespace platform::reactive::detail {

template<class Self, class Upstream, class Transform, class Policy>
class Flattening : public PublisherOperators<Self> {
    using Input = typename Upstream::Output;
    using UpstreamFailure = typename Upstream::Failure;
    using Inner = std::decay_t<std::invoke_result_t<Transform&, const Input&>>;
    using InnerFailure = typename Inner::Failure;

public:
    using Output = typename Inner::Output;
    using Failure = std::conditional_t<std::is_same_v<UpstreamFailure, Never>, InnerFailure, UpstreamFailure>;
    static_assert(std::is_same_v<InnerFailure, Failure> || std::is_same_v<InnerFailure, Never>,
        "inner publishers fail as the source does, or cannot fail");

    Flattening(Upstream upstream, Transform transform)
        : m_upstream(std::move(upstream))
        , m_transform(std::move(transform))
    {
    }

    void subscribe(SubscriberPtr<Output, Failure> downstream) const
    {
        auto state = std::make_shared<State>(std::move(downstream), m_transform);
        state->open();
        state->self = state;
        m_upstream.subscribe(std::make_shared<Side<State, SideTag<0>, Input, UpstreamFailure>>(state, 0));
    }

private:
    struct State final : Gate<Output, Failure> {
        using Gate = detail::Gate<Output, Failure>;
        State(SubscriberPtr<Output, Failure> downstream, Transform transform)
            : Gate(std::move(downstream))
            , transform(std::move(transform))
        {
        }

        // A value of the source: subscribe its inner publisher.
        void receive(SideTag<0>, std::size_t, const Input& value)
        {
            decltype(auto) inner = transform(value);
            std::size_t key = 0;
            std::size_t previous = 0;
            this->withLock([&] {
                key = nextKey++;
                previous = policy.start(key);
            });
            if (previous != 0)
                upstreams.cancel(previous);
            if (!this->isActive())
                return;
            inner.subscribe(std::make_shared<Side<State, SideTag<1>, Output, InnerFailure>>(self.lock(), key));
        }
        void complete(SideTag<0>, std::size_t, const Completion<UpstreamFailure>& completion)
        {
            if (!completion.isFinished()) {
                fail(convertCompletion<Failure>(completion));
                return;
            }
            bool done = false;
            this->withLock([&] {
                sourceFinished = true;
                done = policy.noneActive();
            });
            if (done)
                Gate::complete(Completion<Failure>::finished());
        }

        // Inner publishers.
        void receive(SideTag<1>, std::size_t key, const Output& value)
        {
            this->withLock([&] {
                if (policy.counts(key))
                    this->send(value);
            });
        }
        void complete(SideTag<1>, std::size_t key, const Completion<InnerFailure>& completion)
        {
            bool counts = false;
            bool done = false;
            this->withLock([&] {
                counts = policy.counts(key);
                if (counts && completion.isFinished())
                    done = policy.end(key) && sourceFinished;
            });
            if (!counts)
                return;
            if (!completion.isFinished())
                fail(convertCompletion<Failure>(completion));
            else if (done)
                Gate::complete(Completion<Failure>::finished());
        }

        void fail(const Completion<Failure>& failure)
        {
            upstreams.cancelAll();
            Gate::complete(failure);
        }
        void onCancel() override { upstreams.cancelAll(); }

        Transform transform;
        Upstreams upstreams;
        std::weak_ptr<State> self;
        // Guarded by the gate's lock.
        std::size_t nextKey = 1;
        bool sourceFinished = false;
        Policy policy;
    };

    Upstream m_upstream;
    Transform m_transform;
};

} // namespace platform::reactive::detail
