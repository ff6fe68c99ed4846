#pragma once

// Publisher: a source of values over time, and the operators that make new
// publishers from it. Include this header for all of platform::reactive.
//
// A publisher is a value with `Output` and `Failure` member types and a
// `subscribe(SubscriberPtr<Output, Failure>) const` member; subscribing
// starts one stream for that subscriber. Operators copy the publishers they
// are built from.
//
//     AnyCancellable watch = observer.searchFieldValuePublisher()
//         .throttle(300ms, MainQueueScheduler(queue), ThrottleKeep::latest)
//         .print("searchFieldValuePublisher", stream)
//         .sink([this](const std::optional<std::string>& text) { onText(text); });
//
// Threads: a stream delivers on the thread of its source (the sending
// thread for a subject, the settling thread for a future, the scheduler's
// for `throttle` and `receiveOn`); nothing hops threads unless asked to.
//
// Reproduced from the platform's reactive-streams framework, as far as the
// program uses it: a completion ends a stream, and a subscriber that comes
// after a subject or future has ended gets the end at once; delivery follows
// subscription order; operators keep the order of values; values and the
// completion of one stream never arrive concurrently; `send` works from any
// thread; subscribing, cancelling and sending from inside a delivery neither
// deadlocks nor loses values; once `cancel()` returns no value is delivered
// (Cancellable.h), and `AnyCancellable` cancels when destroyed.
// Not reproduced: demand. Every subscriber takes every value (unlimited
// demand, as the sinks the program uses ask for); there is no request for
// more and no back-pressure. Nor the operators, subjects and schedulers the
// program does not use, publishers of the platform's own frameworks, or
// `Subscription`/`Subscriber` protocols for programs to implement beyond
// `Subscriber` (a class of the program that is a publisher forwards
// `subscribe` to a subject it holds).
//
// Publishers that are classes of the program (an observer wrapper) derive
// from `PublisherOperators<Self>` or are handed to `AnyPublisher` as a
// `std::shared_ptr`.

#include "platform/reactive/AnyCancellable.h"
#include "platform/reactive/Completion.h"
#include "platform/reactive/Subscriber.h"

#include <chrono>
#include <concepts>
#include <cstddef>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace platform::reactive {

template<class P>
concept Publisher = requires {
    typename P::Output;
    typename P::Failure;
} && requires(const P& publisher, SubscriberPtr<typename P::Output, typename P::Failure> subscriber) {
    publisher.subscribe(std::move(subscriber));
};

// The failure of `tryMap` and of anything that may throw: the exception.
using AnyError = std::exception_ptr;

// Which value a throttle lets through at the end of its interval.
enum class ThrottleKeep { first, latest };

// Anything with `write(std::string_view)`, such as a logger's output stream.
template<class S>
concept TextOutputStream = std::copy_constructible<S> && requires(S& stream, std::string_view text) {
    stream.write(text);
};

template<class Upstream, class Transform>
class Map;
template<class Upstream, class Transform>
class TryMap;
template<class Upstream, class Predicate>
class Filter;
template<class Upstream, class Transform>
class CompactMap;
template<class Upstream>
class DropFirst;
template<class First, class... Others>
class Merge;
template<class A, class B>
class CombineLatest;
template<class A, class B>
class Zip;
template<class Upstream, class Transform>
class FlatMap;
template<class Upstream>
class SwitchToLatest;
template<class Upstream, class Handler>
class Catch;
template<class Upstream, class Scheduler>
class Throttle;
template<class Upstream, class Scheduler>
class ReceiveOn;
template<class Upstream, class Stream>
class Print;
template<class Output, class Failure>
class AnyPublisher;

namespace detail {
template<class Input, class Failure, class OnValue, class OnCompletion, class P>
AnyCancellable sink(const P& publisher, OnCompletion receiveCompletion, OnValue receiveValue);
}

// The operators, as members of every publisher of this module.
template<class Self>
class PublisherOperators {
public:
    template<class Transform>
    auto map(Transform transform) const
    {
        return Map<Self, Transform>(self(), std::move(transform));
    }
    // Like `map`; a `transform` that throws ends the stream with that
    // exception as its failure (`AnyError`).
    template<class Transform>
    auto tryMap(Transform transform) const
    {
        return TryMap<Self, Transform>(self(), std::move(transform));
    }
    template<class Predicate>
    auto filter(Predicate isIncluded) const
    {
        return Filter<Self, Predicate>(self(), std::move(isIncluded));
    }
    // `transform` returns an optional; absent results are dropped.
    template<class Transform>
    auto compactMap(Transform transform) const
    {
        return CompactMap<Self, Transform>(self(), std::move(transform));
    }
    auto dropFirst(std::size_t count = 1) const { return DropFirst<Self>(self(), count); }
    // Values of all, in arrival order; finishes when all have finished, fails
    // with the first failure.
    template<class... Others>
    auto merge(Others... others) const
    {
        return Merge<Self, Others...>(self(), std::move(others)...);
    }
    // Pairs of the latest values, once both sides have one.
    template<class Other>
    auto combineLatest(Other other) const
    {
        return CombineLatest<Self, Other>(self(), std::move(other));
    }
    // Pairs of the n-th values of both sides.
    template<class Other>
    auto zip(Other other) const
    {
        return Zip<Self, Other>(self(), std::move(other));
    }
    // Subscribes the publisher `transform` makes of each value, keeping every
    // one subscribed, and merges their values.
    template<class Transform>
    auto flatMap(Transform transform) const
    {
        return FlatMap<Self, Transform>(self(), std::move(transform));
    }
    // For a publisher of publishers: the values of the newest one only, the
    // one before it cancelled as each new one comes.
    template<class Source = Self>
    auto switchToLatest() const
    {
        return SwitchToLatest<Source>(self());
    }
    // On failure, goes on with the publisher `handler` makes of the error.
    // (`catch` is a C++ keyword.)
    template<class Handler>
    auto catchError(Handler handler) const
    {
        return Catch<Self, Handler>(self(), std::move(handler));
    }
    template<class Scheduler>
    auto throttle(std::chrono::nanoseconds interval, Scheduler scheduler, ThrottleKeep keep) const
    {
        return Throttle<Self, Scheduler>(self(), interval, std::move(scheduler), keep);
    }
    // Delivers values and completion through `scheduler`, in order.
    // (Swift's `receive(on:)`.)
    template<class Scheduler>
    auto receiveOn(Scheduler scheduler) const
    {
        return ReceiveOn<Self, Scheduler>(self(), std::move(scheduler));
    }
    // A trace stage: writes one line per event into `stream`.
    template<TextOutputStream Stream>
    auto print(std::string label, Stream stream) const
    {
        return Print<Self, Stream>(self(), std::move(label), std::move(stream));
    }

    auto eraseToAnyPublisher() const
    {
        return AnyPublisher<typename Self::Output, typename Self::Failure>(self());
    }

    // Subscribes with closures; the stream lives until the returned
    // cancellable is cancelled or destroyed, or the stream ends.
    template<class OnCompletion, class OnValue>
    [[nodiscard]] AnyCancellable sink(OnCompletion receiveCompletion, OnValue receiveValue) const
    {
        return detail::sink<typename Self::Output, typename Self::Failure, OnValue, OnCompletion>(
            self(), std::move(receiveCompletion), std::move(receiveValue));
    }
    // For streams that cannot fail; the completion is ignored.
    template<class OnValue>
        requires std::is_same_v<typename Self::Failure, Never>
    [[nodiscard]] AnyCancellable sink(OnValue receiveValue) const
    {
        return sink([](const Completion<Never>&) {}, std::move(receiveValue));
    }

private:
    const Self& self() const { return static_cast<const Self&>(*this); }
};

} // namespace platform::reactive

#include "platform/reactive/AnyPublisher.h"
#include "platform/reactive/Catch.h"
#include "platform/reactive/CombineLatest.h"
#include "platform/reactive/CompactMap.h"
#include "platform/reactive/CurrentValueSubject.h"
#include "platform/reactive/DropFirst.h"
#include "platform/reactive/Empty.h"
#include "platform/reactive/Fail.h"
#include "platform/reactive/Filter.h"
#include "platform/reactive/FlatMap.h"
#include "platform/reactive/Future.h"
#include "platform/reactive/Just.h"
#include "platform/reactive/Map.h"
#include "platform/reactive/Merge.h"
#include "platform/reactive/PassthroughSubject.h"
#include "platform/reactive/Print.h"
#include "platform/reactive/ReceiveOn.h"
#include "platform/reactive/Sink.h"
#include "platform/reactive/SwitchToLatest.h"
#include "platform/reactive/Throttle.h"
#include "platform/reactive/TryMap.h"
#include "platform/reactive/Zip.h"
