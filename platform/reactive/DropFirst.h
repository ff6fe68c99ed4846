#pragma once

// DropFirst: all values but the first `count` (`publisher.dropFirst()`).
// Runs inside the source's delivery; each subscription counts on its own.

#include "platform/reactive/detail/PassThrough.h"

#include <cstddef>

namespace platform::reactive {

namespace detail {

struct DropFirstStep {
    template<class Value, class Downstream>
    void operator()(const Value& value, Downstream& downstream)
    {
        // Deliveries of one stream never overlap, so a plain counter does.
        if (remaining > 0) {
            --remaining;
            return;
        }
        downstream.receive(value);
    }
    std::size_t remaining;
};

} // namespace detail

template<class Upstream>
class DropFirst : public detail::PassThroughOperator<DropFirst<Upstream>, Upstream, typename Upstream::Output,
                      detail::DropFirstStep> {
public:
    DropFirst(Upstream upstream, std::size_t count)
        : DropFirst::PassThroughOperator(std::move(upstream), { count })
    {
    }
};

} // namespace platform::reactive
