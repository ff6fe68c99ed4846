#include "platform/xpc/detail/LogThrottle.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

using platform::xpc::detail::LogThrottle;
using namespace std::chrono_literals;

namespace {

const LogThrottle::Clock::time_point kStart { 1h };

} // namespace

TEST(LogThrottle, ReportsAnOccurrenceAfterAQuietIntervalAtOnce)
{
    LogThrottle throttle(1s);
    EXPECT_EQ(throttle.occurred(kStart), 1u);
    EXPECT_EQ(throttle.flushTime(), std::nullopt);
    EXPECT_EQ(throttle.flush(kStart + 1s), std::nullopt);
    EXPECT_EQ(throttle.occurred(kStart + 1s), 1u);
    EXPECT_EQ(throttle.occurred(kStart + 5s), 1u);
}

TEST(LogThrottle, HoldsTheOccurrencesWithinTheIntervalForOneFlush)
{
    LogThrottle throttle(1s);
    EXPECT_EQ(throttle.occurred(kStart), 1u);
    for (auto at : { 1ms, 300ms, 999ms })
        EXPECT_EQ(throttle.occurred(kStart + at), std::nullopt);
    EXPECT_EQ(throttle.flushTime(), kStart + 1s);
    EXPECT_EQ(throttle.flush(kStart + 1s), 3u);
    EXPECT_EQ(throttle.flushTime(), std::nullopt);
    EXPECT_EQ(throttle.flush(kStart + 2s), std::nullopt);
    // The flush was a report: the next occurrence within the interval after
    // it is held again.
    EXPECT_EQ(throttle.occurred(kStart + 1500ms), std::nullopt);
    EXPECT_EQ(throttle.flushTime(), kStart + 2s);
}

// A flush that came late: the occurrence after the interval reports the
// held ones with it.
TEST(LogThrottle, ReportsTheHeldOccurrencesWithTheNextOneWhenTheFlushIsLate)
{
    LogThrottle throttle(1s);
    throttle.occurred(kStart);
    throttle.occurred(kStart + 10ms);
    throttle.occurred(kStart + 20ms);
    EXPECT_EQ(throttle.occurred(kStart + 1200ms), 3u);
    EXPECT_EQ(throttle.flushTime(), std::nullopt);
}

// A steady stream of a thousand occurrences a second for ten seconds, with
// a flush whenever one is due: about one line a second, and the lines'
// counts add up to every occurrence.
TEST(LogThrottle, GivesAboutOneLineAnIntervalWhoseCountsAddUp)
{
    LogThrottle throttle(1s);
    std::vector<std::size_t> lines;
    auto report = [&](std::optional<std::size_t> count) {
        if (count)
            lines.push_back(*count);
    };
    const int occurrences = 10'000;
    for (int index = 0; index < occurrences; ++index) {
        auto at = kStart + std::chrono::milliseconds(index);
        if (auto due = throttle.flushTime(); due && *due <= at)
            report(throttle.flush(*due));
        report(throttle.occurred(at));
    }
    report(throttle.flush(kStart + 11s));
    EXPECT_LE(lines.size(), 12u);
    EXPECT_GE(lines.size(), 10u);
    std::size_t total = 0;
    for (auto count : lines)
        total += count;
    EXPECT_EQ(total, static_cast<std::size_t>(occurrences));
    EXPECT_EQ(lines.front(), 1u);
}
