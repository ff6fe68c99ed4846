#pragma once

// Time-outs given in seconds (a double), as the IPC layer's callers give
// them, turned into something a sleep can use without undefined behaviour.

#include "platform/concurrency/Task.h"

#include <cstdint>

namespace IPCCore::detail {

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

TimeoutDuration timeoutDuration(double seconds) noexcept;

// Sleeps for the time-out: true once it has passed (at once when it has
// expired), false when the task is cancelled first (the only way an
// unbounded one ends). Being cancelled is how a time-out ends whenever its
// operation finishes in time, so it is not an error here.
platform::concurrency::Task<bool> sleepForTimeout(double seconds);

} // namespace IPCCore::detail
