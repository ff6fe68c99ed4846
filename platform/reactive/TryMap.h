#pragma once

// TryMap: each value transformed by a function that may throw
// (`publisher.tryMap(transform)`). A throw cancels the source and ends the
// stream with the exception as its failure (`AnyError`); a failure of the
// source arrives as an exception too. Runs inside the source's delivery.

#include "platform/reactive/Publisher.h"
#include "platform/reactive/detail/Gate.h"
#include "platform/reactive/detail/Upstreams.h"

#include <exception>
#include <type_traits>

namespace platform::reactive {

template<class Upstream, class Transform>
class TryMap : public PublisherOperators<TryMap<Upstream, Transform>> {
public:
    using Input = typename Upstream::Output;
    using Output = std::decay_t<std::invoke_result_t<Transform&, const Input&>>;
    using Failure = AnyError;

    TryMap(Upstream upstream, Transform transform)
        : m_upstream(std::move(upstream))
        , m_transform(std::move(transform))
    {
    }

    void subscribe(SubscriberPtr<Output, Failure> downstream) const
    {
        auto state = std::make_shared<State>(std::move(downstream), m_transform);
        state->open();
        m_upstream.subscribe(std::make_shared<detail::Side<State, detail::SideTag<0>, Input, UpstreamFailure>>(state, 0));
    }

private:
    using UpstreamFailure = typename Upstream::Failure;

    struct State final : detail::Gate<Output, Failure> {
        using Gate = detail::Gate<Output, Failure>;
        State(SubscriberPtr<Output, Failure> downstream, Transform transform)
            : detail::Gate<Output, Failure>(std::move(downstream))
            , transform(std::move(transform))
        {
        }
        void receive(detail::SideTag<0>, std::size_t, const Input& value)
        {
            std::exception_ptr error;
            try {
                auto output = transform(value);
                this->send(output);
                return;
            } catch (...) {
                error = std::current_exception();
            }
            upstreams.cancelAll();
            Gate::complete(Completion<Failure>::failure(error));
        }
        void complete(detail::SideTag<0>, std::size_t, const Completion<UpstreamFailure>& completion)
        {
            if constexpr (std::is_same_v<UpstreamFailure, AnyError>)
                Gate::complete(completion);
            else if constexpr (std::is_same_v<UpstreamFailure, Never>)
                Gate::complete(Completion<Failure>::finished());
            else
                Gate::complete(completion.isFinished() ? Completion<Failure>::finished()
                                                       : Completion<Failure>::failure(std::make_exception_ptr(completion.error())));
        }
        void onCancel() override { upstreams.cancelAll(); }

        Transform transform;
        detail::Upstreams upstreams;
    };

    Upstream m_upstream;
    Transform m_transform;
};

} // namespace platform::reactive
