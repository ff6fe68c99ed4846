#pragma once

// FlatMap: for each value, the publisher that `transform` makes of it,
// subscribed at once and kept subscribed; their values merged in arrival
// order (`publisher.flatMap(transform)`). There is no limit on how many
// inner publishers stay subscribed. Finishes once the source and every inner
// publisher have finished; the first failure, of the source or of an inner
// one, ends everything.
//
// The failure type is the source's, or the inner publishers' when the source
// cannot fail; an inner publisher that cannot fail fits any source.

#include "platform/reactive/detail/Flattening.h"

#include <cstddef>

namespace platform::reactive {

namespace detail {

// Every inner publisher stays subscribed and counts.
struct EveryInner {
    std::size_t start(std::size_t)
    {
        ++activeInners;
        return 0;
    }
    bool counts(std::size_t) const { return true; }
    bool end(std::size_t) { return --activeInners == 0; }
    bool noneActive() const { return activeInners == 0; }

    std::size_t activeInners = 0;
};

} // namespace detail

template<class Upstream, class Transform>
class FlatMap : public detail::Flattening<FlatMap<Upstream, Transform>, Upstream, Transform, detail::EveryInner> {
public:
    using detail::Flattening<FlatMap, Upstream, Transform, detail::EveryInner>::Flattening;
};

} // namespace platform::reactive
