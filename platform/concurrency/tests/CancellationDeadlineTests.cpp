#include "platform/concurrency/BlockingBridge.h"
#include "platform/concurrency/CancellationDeadline.h"
#include "platform/concurrency/CurrentTask.h"
#include "platform/concurrency/Sleep.h"
#include "platform/concurrency/ThreadPool.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <limits>

using namespace platform::concurrency;
using Clock = std::chrono::steady_clock;

namespace {

struct Outcome {
    bool cancelledWhileSleeping;
    bool fired;
};

// Sleeps for `sleep` under a deadline of `deadline` nanoseconds.
Outcome sleepUnder(ThreadPool& pool, std::uint64_t deadline, std::chrono::milliseconds sleep)
{
    return runBlocking(pool, [=]() -> Task<Outcome> {
        CancellationDeadline timer(deadline);
        bool elapsed = co_await sleepForUnlessCancelled(sleep);
        bool fired = timer.disarm();
        co_return Outcome { !elapsed, fired };
    });
}

} // namespace

TEST(CancellationDeadline, CancelsTheTaskOnlyWhenItsTimePassesFirst)
{
    ThreadPool pool(2);
    struct Case {
        const char* name;
        std::uint64_t deadline;
        std::chrono::milliseconds sleep;
        bool fires;
    };
    const Case cases[] = {
        { "passes during the sleep", 20'000'000, std::chrono::milliseconds(20'000), true },
        { "zero: cancelled at once", 0, std::chrono::milliseconds(20'000), true },
        { "sleep ends first", 30'000'000'000, std::chrono::milliseconds(10), false },
        { "too long for the clock", std::numeric_limits<std::uint64_t>::max(), std::chrono::milliseconds(10), false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto start = Clock::now();
        auto outcome = sleepUnder(pool, c.deadline, c.sleep);
        EXPECT_EQ(outcome.fired, c.fires);
        EXPECT_EQ(outcome.cancelledWhileSleeping, c.fires);
        EXPECT_LT(Clock::now() - start, std::chrono::seconds(10));
    }
}

TEST(CancellationDeadline, ADisarmedDeadlineNeverCancelsTheTask)
{
    ThreadPool pool(2);
    bool cancelled = runBlocking(pool, []() -> Task<bool> {
        {
            CancellationDeadline deadline(30'000'000);
            EXPECT_FALSE(deadline.disarm());
            EXPECT_FALSE(deadline.disarm());
        }
        co_await sleepFor(std::chrono::milliseconds(100));
        co_return isCancelled();
    });
    EXPECT_FALSE(cancelled);
}
