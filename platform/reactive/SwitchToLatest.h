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

#include "platform/reactive/detail/Flattening.h"

#include <cstddef>
#include <functional>
#include <utility>

namespace platform::reactive {

namespace detail {

// Only the newest inner publisher counts; the one before it is cancelled.
struct LatestInner {
    std::size_t start(std::size_t key)
    {
        innerActive = true;
        return std::exchange(currentKey, key);
    }
    bool counts(std::size_t key) const { return key == currentKey; }
    bool end(std::size_t)
    {
        innerActive = false;
        return true;
    }
    bool noneActive() const { return !innerActive; }

    std::size_t currentKey = 0;
    bool innerActive = false;
};

} // namespace detail

template<class Upstream>
class SwitchToLatest
    : public detail::Flattening<SwitchToLatest<Upstream>, Upstream, std::identity, detail::LatestInner> {
public:
    explicit SwitchToLatest(Upstream upstream)
        : detail::Flattening<SwitchToLatest, Upstream, std::identity, detail::LatestInner>(std::move(upstream), {})
    {
    }
};

} // namespace platform::reactive
