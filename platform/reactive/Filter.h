#pragma once

// Filter: only the values for which the predicate holds
// (`publisher.filter(isIncluded)`). Runs inside the source's delivery.

#include "platform/reactive/detail/PassThrough.h"

#include <utility>

namespace platform::reactive {

namespace detail {

template<class Predicate>
struct FilterStep {
    template<class Value, class Downstream>
    void operator()(const Value& value, Downstream& downstream)
    {
        if (isIncluded(value))
            downstream.receive(value);
    }
    Predicate isIncluded;
};

} // namespace detail

template<class Upstream, class Predicate>
class Filter : public detail::PassThroughOperator<Filter<Upstream, Predicate>, Upstream, typename Upstream::Output,
                   detail::FilterStep<Predicate>> {
public:
    Filter(Upstream upstream, Predicate isIncluded)
        : Filter::PassThroughOperator(std::move(upstream), { std::move(isIncluded) })
    {
    }
};

} // namespace platform::reactive
