#pragma once

// CompactMap: each value transformed into an optional; absent results are
// dropped (`publisher.compactMap(transform)`). Runs inside the source's
// delivery.

#include "platform/reactive/Publisher.h"
#include "platform/reactive/detail/PassThrough.h"

#include <type_traits>

namespace platform::reactive {

template<class Upstream, class Transform>
class CompactMap : public PublisherOperators<CompactMap<Upstream, Transform>> {
public:
    using Input = typename Upstream::Output;
    using Output = typename std::decay_t<std::invoke_result_t<Transform&, const Input&>>::value_type;
    using Failure = typename Upstream::Failure;

    CompactMap(Upstream upstream, Transform transform)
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
        void receive(const Input& value) override
        {
            if (auto result = m_transform(value))
                this->m_downstream->receive(*result);
        }

    private:
        Transform m_transform;
    };

    Upstream m_upstream;
    Transform m_transform;
};

} // namespace platform::reactive
