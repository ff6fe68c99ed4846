#pragma once

// Cancellable sleeping.
//
// `sleepFor` suspends the current task for at least the given time, on a
// steady clock, and throws `platform::foundation::CancellationError` when the
// task is cancelled before or while it sleeps (the sleep then ends at once).
// A zero or negative duration returns at once unless the task is cancelled.
// A duration too long for the clock (beyond about 290 years) sleeps until the
// task is cancelled: no clock arithmetic ever overflows.
//
// `sleepUntilCancelled` suspends until the task is cancelled and then throws
// the cancellation error; it holds no timer, so a pool with such sleepers can
// still be destroyed once they are woken.
//
// The task resumes on its own pool.
//
//     co_await sleepFor(std::chrono::seconds(5));
//     co_await sleepNanoseconds(5'000'000'000);

#include "platform/concurrency/Task.h"

#include <chrono>
#include <cstdint>

namespace platform::concurrency {

Task<void> sleepFor(std::chrono::nanoseconds duration);
Task<void> sleepNanoseconds(std::uint64_t nanoseconds);
Task<void> sleepUntilCancelled();

} // namespace platform::concurrency
