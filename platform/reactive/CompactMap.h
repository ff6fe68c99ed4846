#pragma once

// CompactMap: each value transformed into an optional; absent results are
// dropped (`publisher.compactMap(transform)`). Runs inside the source's
// delivery.

#include "platform/reactive/detail/PassThrough.h"

#include <type_traits>
#include <utility>

namespace platform::reactive {

namespace detail {

template<class Transform>
struct CompactMapStep {
    template<class Input, class Downstream>
    void operator()(const Input& value, Downstream& downstream)
    {
        if (auto result = transform(value))
            downstream.receive(*result);
    }
    Transform transform;
};

} // namespace detail

template<class Upstream, class Transform>
class CompactMap : public detail::PassThroughOperator<CompactMap<Upstream, Transform>, Upstream,
                       typename std::decay_t<std::invoke_result_t<Transform&, const typename Upstream::Output&>>::value_type,
                       detail::CompactMapStep<Transform>> {
public:
    CompactMap(Upstream upstream, Transform transform)
        : CompactMap::PassThroughOperator(std::move(upstream), { std::move(transform) })
    {
    }
};

} // namespace platform::reactive
