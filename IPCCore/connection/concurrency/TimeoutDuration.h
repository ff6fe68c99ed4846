#pragma once

// TimeoutDuration: a time-out given in seconds (a double), as the IPC
// layer's callers give them, turned into something a sleep or a deadline can
// use without undefined behaviour. Every part of the IPC layer that honours a
// caller's time-out reads it through here (expectations, `withTimeout`, the
// request send), so that all agree on what an expired, a finite and an
// unbounded one are. Plain values and functions: any thread, any task.
//
//     auto duration = timeoutDuration(seconds);
//     if (duration.kind == TimeoutDuration::Kind::expired)
//         ...                                     // over before it began
//     bool elapsed = co_await sleepForTimeout(seconds); // false: cancelled first

#include "platform/concurrency/Task.h"

#include <cstdint>

namespace IPCCore {

struct TimeoutDuration {
    enum class Kind {
        // Negative or NaN: already over.
        expired,
        // A whole number of nanoseconds, truncated from seconds x 1e9.
        finite,
        // Infinite, or too large for an unsigned 64-bit count of nanoseconds:
        // never runs out.
        unbounded,
    };
    Kind kind;
    std::uint64_t nanoseconds = 0;
};

// Never fails: every double has a kind.
TimeoutDuration timeoutDuration(double seconds) noexcept;

// Sleeps for the time-out: true once it has passed (at once when it has
// expired), false when the task is cancelled first (the only way an
// unbounded one ends). Being cancelled is how a time-out ends whenever its
// operation finishes in time, so it is not an error here.
platform::concurrency::Task<bool> sleepForTimeout(double seconds);

} // namespace IPCCore
