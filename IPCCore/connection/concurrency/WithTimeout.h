#pragma once

// withTimeout: a task that races an operation against a time-out.
//
// Starts an unstructured task (at `priority`, else the caller's; copying the
// caller's task-local values, on the caller's pool) that runs `operation()`
// with a deadline of `timeout` seconds. The first to finish decides:
// - the operation: the deadline is disarmed and the task finishes with the
//   operation's value or error;
// - the deadline: the task is cancelled, and once the operation has actually
//   ended (whatever it returns or throws) the task fails with `errorToThrow`.
//   An operation that ignores cancellation holds the error back until it
//   returns.
// The deadline is a timer, not a second task sleeping beside the operation:
// a request that finishes in time costs no thread a wake-up for it.
//
// Time-outs are seconds: a negative or NaN one is over at once (the task
// starts cancelled); an infinite one, or one too large for a 64-bit count of
// nanoseconds, never runs out.
//
// Cancelling the returned task cancels the operation; the task then fails
// with the operation's error (usually the cancellation error).
//
//     auto request = withTimeout(std::nullopt, 2.0, IPCError::requestTimedOut(description),
//         [client, request]() -> Task<Response> { co_return co_await client->send(request); });
//     Response response = co_await cancellableValue(request);

#include "IPCCore/connection/concurrency/TimeoutDuration.h"

#include "platform/concurrency/CancellationDeadline.h"
#include "platform/concurrency/Task.h"
#include "platform/concurrency/TaskHandle.h"
#include "platform/concurrency/TaskPriority.h"

#include <concepts>
#include <exception>
#include <functional>
#include <optional>
#include <type_traits>
#include <utility>

namespace IPCCore {

namespace detail {

template<class T, class F>
platform::concurrency::Task<T> raceAgainstTimeout(
    double timeout, std::function<std::exception_ptr()> makeError, F operation)
{
    using platform::concurrency::CancellationDeadline;
    auto duration = timeoutDuration(timeout);
    std::optional<CancellationDeadline> deadline;
    if (duration.kind == TimeoutDuration::Kind::expired)
        deadline.emplace(0);
    else if (duration.kind == TimeoutDuration::Kind::finite)
        deadline.emplace(duration.nanoseconds);

    using Value = std::conditional_t<std::is_void_v<T>, bool, T>;
    std::optional<Value> value;
    std::exception_ptr failure;
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::invoke(operation);
            value.emplace(true);
        } else {
            value.emplace(co_await std::invoke(operation));
        }
    } catch (...) {
        failure = std::current_exception();
    }
    bool timedOut = deadline && deadline->disarm();
    if (timedOut)
        std::rethrow_exception(makeError());
    if (failure)
        std::rethrow_exception(failure);
    if constexpr (!std::is_void_v<T>)
        co_return std::move(*value);
}

} // namespace detail

// The error made by `makeError` only when the deadline passes, so that a
// request that finishes in time does not pay for an error it never throws.
template<platform::concurrency::TaskFactory F>
platform::concurrency::TaskHandle<platform::concurrency::TaskFactoryResult<F>> withTimeout(
    std::optional<platform::concurrency::TaskPriority> priority, double timeout,
    std::function<std::exception_ptr()> makeError, F operation)
{
    using T = platform::concurrency::TaskFactoryResult<F>;
    return platform::concurrency::spawn(
        [timeout, makeError = std::move(makeError), operation = std::move(operation)]() mutable {
            return detail::raceAgainstTimeout<T>(timeout, std::move(makeError), std::move(operation));
        },
        priority);
}

template<platform::concurrency::TaskFactory F>
platform::concurrency::TaskHandle<platform::concurrency::TaskFactoryResult<F>> withTimeout(
    std::optional<platform::concurrency::TaskPriority> priority, double timeout, std::exception_ptr errorToThrow,
    F operation)
{
    return withTimeout(priority, timeout,
        std::function<std::exception_ptr()>([errorToThrow = std::move(errorToThrow)] { return errorToThrow; }),
        std::move(operation));
}

template<platform::concurrency::TaskFactory F, std::derived_from<std::exception> E>
platform::concurrency::TaskHandle<platform::concurrency::TaskFactoryResult<F>> withTimeout(
    std::optional<platform::concurrency::TaskPriority> priority, double timeout, E errorToThrow, F operation)
{
    return withTimeout(priority, timeout, std::make_exception_ptr(std::move(errorToThrow)), std::move(operation));
}

} // namespace IPCCore
