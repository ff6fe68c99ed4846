/*
 * Checks how timeoutDuration sorts seconds into expired, finite and unbounded, and the
 * whole-nanosecond count it gives finite ones.
 */
#include "IPCCore/connection/concurrency/TimeoutDuration.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace IPCCore;
using Kind = TimeoutDuration::Kind;

TEST(TimeoutDuration, ConvertsSecondsToWholeNanosecondsOrSaysWhyNot)
{
    struct Case {
        double seconds;
        Kind kind;
        std::uint64_t nanoseconds;
    };
    // 18e9 s is 1.8e19 ns, still under 2^64 (about 1.8447e19), so it is finite;
    // 18,446,744,073.709553 s passes 2^64 ns, so it is unbounded. 1.9999999999 s gives
    // 1,999,999,999.9 ns, truncated to 1,999,999,999.
    const Case cases[] = {
        { 0.0, Kind::finite, 0 },
        { 1.0, Kind::finite, 1'000'000'000 },
        { 0.5, Kind::finite, 500'000'000 },
        { 1.9999999999, Kind::finite, 1'999'999'999 }, // truncated, not rounded
        { 5.0, Kind::finite, 5'000'000'000 },
        { 18'000'000'000.0, Kind::finite, 18'000'000'000'000'000'000ull },
        { 18'446'744'073.709553, Kind::unbounded, 0 },
        { std::numeric_limits<double>::infinity(), Kind::unbounded, 0 },
        { std::numeric_limits<double>::max(), Kind::unbounded, 0 },
        { -0.001, Kind::expired, 0 },
        { -std::numeric_limits<double>::infinity(), Kind::expired, 0 },
        { std::nan(""), Kind::expired, 0 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.seconds);
        auto duration = timeoutDuration(c.seconds);
        EXPECT_EQ(duration.kind, c.kind);
        // The nanoseconds field is compared only for finite kinds; for the other kinds it carries
        // no count.
        if (c.kind == Kind::finite) {
            EXPECT_EQ(duration.nanoseconds, c.nanoseconds);
        }
    }
}
