#pragma once

// CombineLatest: pairs of the latest values of two publishers
// (`a.combineLatest(b)`). The first pair comes once both have sent a value;
// after that every value of either side gives a pair with the other side's
// latest. Finishes once both have finished; fails with the first failure and
// cancels the other side.

#include "platform/reactive/detail/Pairing.h"

#include <optional>
#include <utility>

namespace platform::reactive {

namespace detail {

template<class A, class B>
struct CombineLatestRule {
    template<int N, class Value, class Send>
    bool add(const Value& value, Send&& send)
    {
        if constexpr (N == 0)
            latestA = value;
        else
            latestB = value;
        if (latestA && latestB)
            send(std::pair<typename A::Output, typename B::Output>(*latestA, *latestB));
        return false;
    }
    template<int N>
    bool finish()
    {
        return ++finished == 2;
    }

    std::optional<typename A::Output> latestA;
    std::optional<typename B::Output> latestB;
    int finished = 0;
};

} // namespace detail

template<class A, class B>
class CombineLatest : public detail::Pairing<CombineLatest<A, B>, detail::CombineLatestRule<A, B>, A, B> {
public:
    using detail::Pairing<CombineLatest, detail::CombineLatestRule<A, B>, A, B>::Pairing;
};

} // namespace platform::reactive
