#pragma once

// withTimeout: a task that races an operation against a time-out.
//
// Starts an unstructured task (at `priority`, else the caller's; copying the
// caller's task-local values, on the caller's pool) that runs `operation()`
// as one child of a throwing task group and a sleeper of `timeout` seconds
// as the other. The first to finish decides:
// - the operation's value: the sleeper is cancelled and the task finishes
//   with the value;
// - the operation's error, or `errorToThrow` from the sleeper when the
//   time-out passes first: the task fails with that error.
// The group always waits for both children, so a time-out becomes the task's
// error only once the cancelled operation has actually ended; an operation
// that ignores cancellation holds the error back until it returns.
//
// Time-outs are seconds: a negative or NaN one is over at once; an infinite
// one, or one too large for a 64-bit count of nanoseconds, never runs out.
//
// Cancelling the returned task cancels both children; it then fails with
// whichever error reaches the group first (usually the sleeper's
// cancellation error).
//
//     auto request = withTimeout(std::nullopt, 2.0, IPCError::requestTimedOut(description),
//         [client, request]() -> Task<Response> { co_return co_await client->send(request); });
//     Response response = co_await cancellableValue(request);

#include "IPCCore/connection/detail/Timeouts.h"

#include "platform/concurrency/Task.h"
#include "platform/concurrency/TaskHandle.h"
#include "platform/concurrency/TaskPriority.h"
#include "platform/concurrency/ThrowingTaskGroup.h"
#include "platform/foundation/CancellationError.h"

#include <concepts>
#include <exception>
#include <functional>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

namespace IPCCore {

namespace detail {

template<class T, class F>
platform::concurrency::Task<T> raceAgainstTimeout(double timeout, std::exception_ptr errorToThrow, F operation)
{
    using namespace platform::concurrency;
    // A child's value is the operation's outcome, or none from a sleeper
    // that was cancelled: that is how the sleeper ends whenever the
    // operation finishes in time, and ending by an error would cost an
    // unwind per call.
    using Value = std::conditional_t<std::is_void_v<T>, std::monostate, T>;
    using Outcome = std::optional<Value>;
    co_return co_await withThrowingTaskGroup<Outcome>([&](ThrowingTaskGroup<Outcome>& group) -> Task<T> {
        group.addTask([operation = std::move(operation)]() mutable -> Task<Outcome> {
            if constexpr (std::is_void_v<T>) {
                co_await std::invoke(operation);
                co_return Value {};
            } else {
                co_return co_await std::invoke(operation);
            }
        });
        group.addTask([timeout, errorToThrow]() -> Task<Outcome> {
            bool elapsed = co_await sleepForTimeout(timeout);
            if (elapsed)
                std::rethrow_exception(errorToThrow);
            co_return std::nullopt;
        });
        auto first = co_await group.next();
        // A sleeper that ends first without an error was cancelled with
        // this task.
        if (!first || !*first)
            throw platform::foundation::CancellationError();
        group.cancelAll();
        if constexpr (!std::is_void_v<T>)
            co_return std::move(**first);
    });
}

} // namespace detail

template<platform::concurrency::TaskFactory F>
platform::concurrency::TaskHandle<platform::concurrency::TaskFactoryResult<F>> withTimeout(
    std::optional<platform::concurrency::TaskPriority> priority, double timeout, std::exception_ptr errorToThrow,
    F operation)
{
    using T = platform::concurrency::TaskFactoryResult<F>;
    return platform::concurrency::spawn(
        [timeout, errorToThrow = std::move(errorToThrow), operation = std::move(operation)]() mutable {
            return detail::raceAgainstTimeout<T>(timeout, errorToThrow, std::move(operation));
        },
        priority);
}

template<platform::concurrency::TaskFactory F, std::derived_from<std::exception> E>
platform::concurrency::TaskHandle<platform::concurrency::TaskFactoryResult<F>> withTimeout(
    std::optional<platform::concurrency::TaskPriority> priority, double timeout, E errorToThrow, F operation)
{
    return withTimeout(priority, timeout, std::make_exception_ptr(std::move(errorToThrow)), std::move(operation));
}

} // namespace IPCCore
