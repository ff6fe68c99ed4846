#pragma once

// Map: each value transformed (`publisher.map(transform)`). Runs inside the
// source's delivery, on its thread; completion and cancellation pass through.

#include "platform/reactive/detail/PassThrough.h"

#include <type_traits>
#include <utility>

namespace platform::reactive {

namespace detail {

template<class Transform>
struct MapStep {
    template<class Input, class Downstream>
    void operator()(const Input& value, Downstream& downstream)
    {
        downstream.receive(transform(value));
    }
    Transform transform;
};

} // namespace detail

template<class Upstream, class Transform>
class Map : public detail::PassThroughOperator<Map<Upstream, Transform>, Upstream,
                std::decay_t<std::invoke_result_t<Transform&, const typename Upstream::Output&>>,
                detail::MapStep<Transform>> {
public:
    Map(Upstream upstream, Transform transform)
        : Map::PassThroughOperator(std::move(upstream), { std::move(transform) })
    {
    }
};

} // namespace platform::reactive
