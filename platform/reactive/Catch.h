#pragma once

// Catch: on a failure, go on with the publisher that `handler` makes of the
// error (`publisher.catchError(handler)`); values and completion of that
// replacement follow. Values before the failure pass as they come.
//
//     spotlightPart.catchError([](const TrackerFailure&) { return Empty<ApplicationInfo, Never>(); })

#include "platform/reactive/Publisher.h"
#include "platform/reactive/detail/Gate.h"
#include "platform/reactive/detail/Upstreams.h"

#include <memory>
#include <type_traits>

namespace platform::reactive {

template<class Upstream, class Handler>
class Catch : public PublisherOperators<Catch<Upstream, Handler>> {
    using UpstreamFailure = typename Upstream::Failure;
    using Replacement = std::decay_t<std::invoke_result_t<Handler&, const UpstreamFailure&>>;

public:
    using Output = typename Upstream::Output;
    using Failure = typename Replacement::Failure;
    static_assert(std::is_same_v<typename Replacement::Output, Output>, "the replacement publishes the same output");

    Catch(Upstream upstream, Handler handler)
        : m_upstream(std::move(upstream))
        , m_handler(std::move(handler))
    {
    }

    void subscribe(SubscriberPtr<Output, Failure> downstream) const
    {
        auto state = std::make_shared<State>(std::move(downstream), m_handler);
        state->open();
        state->self = state;
        m_upstream.subscribe(std::make_shared<detail::Side<State, detail::SideTag<0>, Output, UpstreamFailure>>(state, 0));
    }

private:
    struct State final : detail::Gate<Output, Failure> {
        using Gate = detail::Gate<Output, Failure>;
        State(SubscriberPtr<Output, Failure> downstream, Handler handler)
            : Gate(std::move(downstream))
            , handler(std::move(handler))
        {
        }
        template<int N>
        void receive(detail::SideTag<N>, std::size_t, const Output& value)
        {
            this->send(value);
        }
        void complete(detail::SideTag<0>, std::size_t, const Completion<UpstreamFailure>& completion)
        {
            if (completion.isFinished()) {
                Gate::complete(Completion<Failure>::finished());
                return;
            }
            if (!this->isActive())
                return;
            auto replacement = handler(completion.error());
            replacement.subscribe(
                std::make_shared<detail::Side<State, detail::SideTag<1>, Output, Failure>>(self.lock(), 1));
        }
        void complete(detail::SideTag<1>, std::size_t, const Completion<Failure>& completion)
        {
            Gate::complete(completion);
        }
        void onCancel() override { upstreams.cancelAll(); }

        Handler handler;
        detail::Upstreams upstreams;
        std::weak_ptr<State> self;
    };

    Upstream m_upstream;
    Handler m_handler;
};

} // namespace platform::reactive
