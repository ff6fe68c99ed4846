#pragma once

// Map: each value transformed (`publisher.map(transform)`). Runs inside the
// source's delivery, on its thread; completion and cancellation pass through.

#include "platform/reactive/Publisher.h"
#include "platform/reactive/detail/PassThrough.h"

#include <type_traits>

namespace platform::reactive {

template<class Upstream, class Transform>
class Map : public PublisherOperators<Map<Upstream, Transform>> {
public:
    using Input = typename Upstream::Output;
    using Output = std::decay_t<std::invoke_result_t<Transform&, const Input&>>;
    using Failure = typename Upstream::Failure;

    Map(Upstream upstream, Transform transform)
        : m_upstream(std::move(upstream))
        , m_transform(std::move(transform))
    {
    }

    void subscribe(SubscriberPtr<Output, Failure> downstream) const
    {
        m_upstream.subscribe(std::make_shared<Inner>(std::move(downstream), m_transform));
    }

private:
    class Inner final : public detail::PassThrough<Input, Output, Failure> {
    public:
        Inner(SubscriberPtr<Output, Failure> downstream, Transform transform)
            : detail::PassThrough<Input, Output, Failure>(std::move(downstream))
            , m_transform(std::move(transform))
        {
        }
        void receive(const Input& value) override { this->m_downstream->receive(m_transform(value)); }

    private:
        Transform m_transform;
    };

    Upstream m_upstream;
    Transform m_transform;
};

} // namespace platform::reactive
