#pragma once

// SwitchToLatest: for a publisher of publishers, the values of the newest
// inner publisher only (`publisher.map(makeInner).switchToLatest()`). Each
// new inner publisher is subscribed after the one before it is cancelled, so
// at most one stays subscribed, and a value an older one still produces is
// dropped. Finishes once the source and the current inner publisher have
// finished; the first failure, of the source or of the current inner one,
// ends everything.
//
// The failure type is the source's, or the inner publishers' when the source
// cannot fail; an inner publisher that cannot fail fits any source.

#include "platform/reactive/Publisher.h"
#include "platform/reactive/detail/Gate.h"
#include "platform/reactive/detail/Upstreams.h"

#include <cstddef>
#include <type_traits>

namespace platform::reactive {

template<class Upstream>
class SwitchToLatest : public PublisherOperators<SwitchToLatest<Upstream>> {
    using Inner = typename Upstream::Output;
    using UpstreamFailure = typename Upstream::Failure;
    using InnerFailure = typename Inner::Failure;

public:
    using Output = typename Inner::Output;
    using Failure = std::conditional_t<std::is_same_v<UpstreamFailure, Never>, InnerFailure, UpstreamFailure>;
    static_assert(std::is_same_v<InnerFailure, Failure> || std::is_same_v<InnerFailure, Never>,
        "inner publishers fail as the source does, or cannot fail");

    explicit SwitchToLatest(Upstream upstream)
        : m_upstream(std::move(upstream))
    {
    }

    void subscribe(SubscriberPtr<Output, Failure> downstream) const
    {
        auto state = std::make_shared<State>(std::move(downstream));
        state->open();
        state->self = state;
        m_upstream.subscribe(std::make_shared<detail::Side<State, detail::SideTag<0>, Inner, UpstreamFailure>>(state, 0));
    }

private:
    struct State final : detail::Gate<Output, Failure> {
        using Gate = detail::Gate<Output, Failure>;
        using Gate::Gate;

        // A new inner publisher: drop the current one, then subscribe it.
        void receive(detail::SideTag<0>, std::size_t, const Inner& inner)
        {
            std::size_t key = 0;
            std::size_t previous = 0;
            this->withLock([&] {
                key = nextKey++;
                previous = std::exchange(currentKey, key);
                innerActive = true;
            });
            if (previous != 0)
                upstreams.cancel(previous);
            if (!this->isActive())
                return;
            inner.subscribe(std::make_shared<detail::Side<State, detail::SideTag<1>, Output, InnerFailure>>(self.lock(), key));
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
                done = !innerActive;
            });
            if (done)
                Gate::complete(Completion<Failure>::finished());
        }

        void receive(detail::SideTag<1>, std::size_t key, const Output& value)
        {
            this->withLock([&] {
                if (key == currentKey)
                    this->send(value);
            });
        }
        void complete(detail::SideTag<1>, std::size_t key, const Completion<InnerFailure>& completion)
        {
            bool current = false;
            bool done = false;
            this->withLock([&] {
                current = key == currentKey;
                if (current && completion.isFinished()) {
                    innerActive = false;
                    done = sourceFinished;
                }
            });
            if (!current)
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

        detail::Upstreams upstreams;
        std::weak_ptr<State> self;
        // Guarded by the gate's lock.
        std::size_t nextKey = 1;
        std::size_t currentKey = 0;
        bool innerActive = false;
        bool sourceFinished = false;
    };

    Upstream m_upstream;
};

} // namespace platform::reactive
