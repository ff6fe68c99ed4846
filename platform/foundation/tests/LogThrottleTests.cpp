#include "platform/foundation/LogThrottle.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

using platform::foundation::LogThrottle;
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

namespace {

// Stands in for a Boost.Asio steady timer: keeps the last expiry and the
// handlers waiting, which the test runs as the timer's loop would.
struct ManualTimer {
    void expires_at(LogThrottle::Clock::time_point at)
    {
        expiry = at;
        ++armed;
    }
    void async_wait(std::function<void(std::error_code)> handler) { waiting.push_back(std::move(handler)); }
    void fire(std::error_code error = {})
    {
        auto handlers = std::exchange(waiting, {});
        for (auto& handler : handlers)
            handler(error);
    }

    LogThrottle::Clock::time_point expiry;
    int armed = 0;
    std::vector<std::function<void(std::error_code)>> waiting;
};

} // namespace

// The timer is armed once for all the occurrences held in one interval, for
// when they are due, and its handler reports them together.
TEST(LogThrottle, NoteReportsAtOnceThenArmsTheTimerOnceForTheHeldOnes)
{
    LogThrottle throttle(1s);
    ManualTimer timer;
    std::vector<std::size_t> reports;
    auto report = [&](std::size_t count) { reports.push_back(count); };
    throttle.note(kStart, timer, report);
    EXPECT_EQ(reports, std::vector<std::size_t> { 1 });
    EXPECT_EQ(timer.armed, 0);
    for (auto at : { 10ms, 20ms, 900ms })
        throttle.note(kStart + at, timer, report);
    EXPECT_EQ(timer.armed, 1);
    EXPECT_EQ(timer.expiry, kStart + 1s);
    timer.fire();
    EXPECT_EQ(reports, (std::vector<std::size_t> { 1, 3 }));
    // The flush was a report: the next one within its interval is held, and
    // arms the timer anew.
    throttle.note(kStart + 1500ms, timer, report);
    EXPECT_EQ(timer.armed, 2);
    EXPECT_EQ(timer.expiry, kStart + 2s);
    timer.fire();
    EXPECT_EQ(reports, (std::vector<std::size_t> { 1, 3, 1 }));
}

// A stopping owner cancels the timer, and may be gone by the time the
// cancelled handler runs: that handler reports nothing, and the held ones
// stay for the owner's own flush.
TEST(LogThrottle, NoteReportsNothingFromACancelledWait)
{
    LogThrottle throttle(1s);
    ManualTimer timer;
    std::size_t reported = 0;
    auto report = [&](std::size_t count) { reported += count; };
    throttle.note(kStart, timer, report);
    throttle.note(kStart + 1ms, timer, report);
    throttle.note(kStart + 2ms, timer, report);
    timer.fire(std::make_error_code(std::errc::operation_canceled));
    EXPECT_EQ(reported, 1u);
    EXPECT_EQ(throttle.flush(kStart + 3ms), 2u);
}
