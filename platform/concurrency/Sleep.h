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
// `sleepForUnlessCancelled` and `sleepNanosecondsUnlessCancelled` sleep the
// same way but end a cancelled sleep without the error: they return true when
// the whole time has passed, false when the task was cancelled before or
// while sleeping. They are for sleepers that are cancelled on every ordinary
// path, such as the time-out of an operation that finishes in time, where
// ending by an error would cost an unwind each time.
//
// Timers run on one thread of the process; when one expires the task is
// posted to its pool, and a cancelled sleep is posted from the cancelling
// thread. While a task sleeps, its pool counts the sleep as pending work.
//
//     co_await sleepFor(std::chrono::seconds(5));
//     co_await sleepNanoseconds(5'000'000'000);
//     if (!co_await sleepForUnlessCancelled(std::chrono::seconds(5))) co_return; // cancelled

#include "platform/concurrency/Task.h"

#include <chrono>
#include <cstdint>

namespace platform::concurrency {

Task<void> sleepFor(std::chrono::nanoseconds duration);
Task<void> sleepNanoseconds(std::uint64_t nanoseconds);
Task<void> sleepUntilCancelled();

Task<bool> sleepForUnlessCancelled(std::chrono::nanoseconds duration);
Task<bool> sleepNanosecondsUnlessCancelled(std::uint64_t nanoseconds);

} // namespace platform::concurrency
