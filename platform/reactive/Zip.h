#pragma once

// Zip: pairs of the n-th values of two publishers (`a.zip(b)`), the first
// with the first, the second with the second. Values wait for their partner.
// Finishes when a side has finished and none of its values waits any more
// (no further pair can form), cancelling the other side; fails with the
// first failure.

#include "platform/reactive/detail/Pairing.h"

#include <deque>
#include <utility>

namespace platform::reactive {

namespace detail {

template<class A, class B>
struct ZipRule {
    template<int N, class Value, class Send>
    bool add(const Value& value, Send&& send)
    {
        if constexpr (N == 0)
            waitingA.push_back(value);
        else
            waitingB.push_back(value);
        while (!waitingA.empty() && !waitingB.empty()) {
            std::pair<typename A::Output, typename B::Output> pair(
                std::move(waitingA.front()), std::move(waitingB.front()));
            waitingA.pop_front();
            waitingB.pop_front();
            send(pair);
        }
        return cannotPair();
    }
    template<int N>
    bool finish()
    {
        (N == 0 ? finishedA : finishedB) = true;
        return cannotPair();
    }
    bool cannotPair() const { return (finishedA && waitingA.empty()) || (finishedB && waitingB.empty()); }

    std::deque<typename A::Output> waitingA;
    std::deque<typename B::Output> waitingB;
    bool finishedA = false;
    bool finishedB = false;
};

} // namespace detail

template<class A, class B>
class Zip : public detail::Pairing<Zip<A, B>, detail::ZipRule<A, B>, A, B> {
public:
    using detail::Pairing<Zip, detail::ZipRule<A, B>, A, B>::Pairing;
};

} // namespace platform::reactive
