#include "platform/concurrency/BlockingBridge.h"
#include "platform/concurrency/Sleep.h"
#include "platform/concurrency/TaskHandle.h"
#include "platform/concurrency/ThreadPool.h"
#include "platform/foundation/CancellationError.h"

#include "platform/concurrency/tests/support/ConcurrencyTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <atomic>
#include <functional>
#include <limits>

using namespace platform::concurrency;
using namespace platform::concurrency::testing;
using platform::foundation::CancellationError;
using Clock = std::chrono::steady_clock;

TEST(Sleep, SleepsAtLeastTheGivenTime)
{
    ThreadPool pool(2);
    auto start = Clock::now();
    runBlocking(pool, [] { return sleepFor(std::chrono::milliseconds(100)); });
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(100));
}

TEST(Sleep, ReturnsAtOnceForZeroAndNegativeDurations)
{
    ThreadPool pool(2);
    EXPECT_NO_THROW(runBlocking(pool, [] { return sleepFor(std::chrono::nanoseconds(0)); }));
    EXPECT_NO_THROW(runBlocking(pool, [] { return sleepFor(std::chrono::seconds(-5)); }));
    EXPECT_NO_THROW(runBlocking(pool, [] { return sleepNanoseconds(0); }));
}

// Every kind of sleep ends with the cancellation error when its task is
// cancelled, before or while it sleeps; the too-long ones wait for exactly
// that and never overflow a clock.
TEST(Sleep, EndsWithTheCancellationErrorWhenCancelled)
{
    struct Case {
        const char* name;
        std::function<Task<void>()> sleep;
        bool cancelBeforeStarting;
    };
    const Case cases[] = {
        { "an hour, cancelled while sleeping", [] { return sleepFor(std::chrono::hours(1)); }, false },
        { "an hour, already cancelled", [] { return sleepFor(std::chrono::hours(1)); }, true },
        { "the largest duration", [] { return sleepFor(std::chrono::nanoseconds::max()); }, false },
        { "the largest unsigned count", [] { return sleepNanoseconds(std::numeric_limits<std::uint64_t>::max()); },
            false },
        { "just past the clock's range", [] { return sleepNanoseconds(std::uint64_t(1) << 63); }, false },
        { "until cancelled", [] { return sleepUntilCancelled(); }, false },
        { "until cancelled, already cancelled", [] { return sleepUntilCancelled(); }, true },
    };
    ThreadPool pool(2);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AsyncGate gate;
        Signal sleeping;
        auto handle = spawn(pool, [&]() -> Task<void> {
            co_await gate.wait();
            sleeping.set();
            co_await c.sleep();
        });
        gate.waitForWaiters(1);
        if (c.cancelBeforeStarting)
            handle.cancel();
        gate.open();
        ASSERT_TRUE(sleeping.waitFor(kGenerousTimeout));
        handle.cancel();
        auto start = Clock::now();
        EXPECT_THROW(runBlocking(pool, [handle] { return awaitValue(handle); }), CancellationError);
        EXPECT_LT(Clock::now() - start, kGenerousTimeout);
    }
}

// The timer thread waits for the earliest deadline it knows of; a shorter
// sleep armed while it waits for a longer one must still end on time, not
// when the longer one would have.
TEST(Sleep, AShorterSleepArmedDuringALongerOneEndsFirst)
{
    ThreadPool pool(2);
    Signal longSleeping;
    auto longSleep = spawn(pool, [&]() -> Task<void> {
        longSleeping.set();
        co_await sleepFor(std::chrono::hours(1));
    });
    ASSERT_TRUE(longSleeping.waitFor(kGenerousTimeout));
    Signal shortEnded;
    auto shortSleep = spawn(pool, [&]() -> Task<void> {
        co_await sleepFor(std::chrono::milliseconds(50));
        shortEnded.set();
    });
    EXPECT_TRUE(shortEnded.waitFor(kGenerousTimeout));
    longSleep.cancel();
    EXPECT_THROW(runBlocking(pool, [longSleep] { return awaitValue(longSleep); }), CancellationError);
    runBlocking(pool, [shortSleep] { return awaitValue(shortSleep); });
}

// A sleeping task is work of its pool: destroying the pool waits until the
// sleep has ended and the task has finished, rather than dropping the task
// or resuming it on a pool that is gone.
TEST(Sleep, DestroyingThePoolWaitsForItsSleepingTasks)
{
    std::atomic<bool> finished { false };
    {
        ThreadPool pool(2);
        Signal sleeping;
        spawn(pool, [&]() -> Task<void> {
            sleeping.set();
            co_await sleepFor(std::chrono::milliseconds(100));
            finished = true;
        });
        ASSERT_TRUE(sleeping.waitFor(kGenerousTimeout));
    }
    EXPECT_TRUE(finished.load());
}
