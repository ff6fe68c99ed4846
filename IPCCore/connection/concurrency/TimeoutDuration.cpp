/*
 * Turns a time-out in seconds into expired, finite nanoseconds or unbounded, and sleeps for it,
 * answering true at once for an expired one.
 */
#include "IPCCore/connection/concurrency/TimeoutDuration.h"

#include "platform/concurrency/Sleep.h"

#include <chrono>
#include <cmath>

namespace IPCCore {

TimeoutDuration timeoutDuration(double seconds) noexcept
{
    // NaN fails every comparison, so it is tested by name; -0.0 is not below zero and yields a
    // finite zero.
    if (std::isnan(seconds) || seconds < 0)
        return { TimeoutDuration::Kind::expired };
    double nanoseconds = seconds * 1'000'000'000.0;
    // 2^64 is exactly representable; anything at or above it does not fit.
    if (!std::isfinite(nanoseconds) || nanoseconds >= 18446744073709551616.0)
        return { TimeoutDuration::Kind::unbounded };
    // Truncates toward zero, so 1.5e-9 seconds sleeps 1 nanosecond.
    return { TimeoutDuration::Kind::finite, static_cast<std::uint64_t>(nanoseconds) };
}

platform::concurrency::Task<bool> sleepForTimeout(double seconds)
{
    auto duration = timeoutDuration(seconds);
    switch (duration.kind) {
    case TimeoutDuration::Kind::expired:
        break;
    case TimeoutDuration::Kind::finite:
        co_return co_await platform::concurrency::sleepNanosecondsUnlessCancelled(duration.nanoseconds);
    case TimeoutDuration::Kind::unbounded:
        co_return co_await platform::concurrency::sleepForUnlessCancelled(std::chrono::nanoseconds::max());
    }
    // Only the expired case reaches here, and it is reported as elapsed.
    co_return true;
}

} // namespace IPCCore
