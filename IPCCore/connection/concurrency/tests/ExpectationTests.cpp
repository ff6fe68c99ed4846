/*
 * Tests Expectation, a flag that tasks wait on, optionally with a time-out and an error to throw.
 * The fixture starts each wait in a pool task and polls pendingWaitCount until the wait is
 * registered. Outcomes are read as Results through runBlocking, so a thrown error can be checked
 * rather than escaping the test.
 */
#include "IPCCore/connection/concurrency/Expectation.h"

#include "platform/concurrency/BlockingBridge.h"
#include "platform/concurrency/TaskHandle.h"
#include "platform/concurrency/ThreadPool.h"
#include "platform/concurrency/tests/support/ConcurrencyTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <thread>

using namespace IPCCore;
using namespace platform::concurrency;
using namespace platform::concurrency::testing;
using Clock = std::chrono::steady_clock;

namespace {

// A test-local error type, so a time-out can be told apart from any other failure.
struct WaitTimedOut : std::runtime_error {
    WaitTimedOut()
        : std::runtime_error("wait timed out")
    {
    }
};

class ExpectationTest : public ::testing::Test {
protected:
    // Starts a wait in a task of its own and returns once it is pending.
    TaskHandle<void> startWait(double timeout)
    {
        // The count is taken before spawning, so waits started one after another each wait for one
        // more pending wait than the last.
        std::size_t before = pending();
        auto handle = spawn(pool, [this, timeout]() -> Task<void> { co_await expectation.wait(timeout, WaitTimedOut()); });
        waitUntilPending(before + 1);
        return handle;
    }
    TaskHandle<void> startWaitWithoutTimeout()
    {
        std::size_t before = pending();
        auto handle = spawn(pool, [this]() -> Task<void> { co_await expectation.wait(); });
        waitUntilPending(before + 1);
        return handle;
    }
    std::size_t pending()
    {
        return runBlocking(pool, [this]() -> Task<std::size_t> { co_return co_await expectation.pendingWaitCount(); });
    }
    void waitUntilPending(std::size_t count)
    {
        // Polls every 2 ms until the count matches or kGenerousTimeout passes; the ASSERT after
        // the loop reports a count that never arrived.
        auto deadline = Clock::now() + kGenerousTimeout;
        while (pending() != count && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        ASSERT_EQ(pending(), count);
    }
    void setFulfilled(bool value)
    {
        runBlocking(pool, [this, value]() -> Task<void> { co_await expectation.setFulfilled(value); });
    }
    Result<void> outcome(TaskHandle<void> handle)
    {
        return runBlocking(pool, [handle]() -> Task<Result<void>> { co_return co_await handle.result(); });
    }

    ThreadPool pool { 2 };
    // Declared after the pool, so it is destroyed before the pool's threads are.
    Expectation expectation;
};

} // namespace

// A 0.3 s time-out must take at least 300 ms and then fail with the given error.
TEST_F(ExpectationTest, ThrowsTheGivenErrorWhenNobodyFulfilsItInTime)
{
    auto start = Clock::now();
    auto result = outcome(startWait(0.3));
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(300));
    EXPECT_THROW(result.value(), WaitTimedOut);
    // Regression guard: a wait that has ended leaves no sleeper behind.
    EXPECT_EQ(pending(), 0u);
}

// Two 60 s waits and one without a time-out; the 30 s bound shows that fulfilment ended them
// rather than their deadlines.
TEST_F(ExpectationTest, FulfilmentEndsEveryPendingWaitNormally)
{
    auto first = startWait(60);
    auto second = startWait(60);
    auto third = startWaitWithoutTimeout();
    EXPECT_EQ(pending(), 3u);
    auto start = Clock::now();
    setFulfilled(true);
    for (auto& handle : { first, second, third })
        EXPECT_TRUE(outcome(handle).isSuccess());
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(30));
    EXPECT_EQ(pending(), 0u);
}

// While the flag is set a wait returns at once; clearing it makes new waits pend again until the
// next fulfilment.
TEST_F(ExpectationTest, ReturnsAtOnceWhileFulfilledAndWaitsAgainOnceUnfulfilled)
{
    setFulfilled(true);
    EXPECT_TRUE(outcome(spawn(pool, [this]() -> Task<void> { co_await expectation.wait(); })).isSuccess());
    EXPECT_TRUE(runBlocking(pool, [this] { return expectation.isFulFilled(); }));

    setFulfilled(false);
    auto waiting = startWaitWithoutTimeout();
    EXPECT_EQ(pending(), 1u);
    setFulfilled(true);
    EXPECT_TRUE(outcome(waiting).isSuccess());
}

// Cancellation ends a wait with success, not an error, and removes it from the pending count.
TEST_F(ExpectationTest, CancellingTheWaitingTaskEndsItsWaitWithoutAnError)
{
    auto timed = startWait(60);
    auto untimed = startWaitWithoutTimeout();
    timed.cancel();
    untimed.cancel();
    EXPECT_TRUE(outcome(timed).isSuccess());
    EXPECT_TRUE(outcome(untimed).isSuccess());
    EXPECT_EQ(pending(), 0u);

    // Already cancelled before waiting: passes at once.
    AsyncGate gate;
    // The gate holds the task before it waits, so the cancel at the next steps lands first.
    auto late = spawn(pool, [&]() -> Task<void> {
        co_await gate.wait();
        co_await expectation.wait(60, WaitTimedOut());
    });
    gate.waitForWaiters(1);
    late.cancel();
    gate.open();
    EXPECT_TRUE(outcome(late).isSuccess());
}

// Time-outs outside what a sleep can represent never cause undefined
// behaviour: the expired ones fail at once, the endless ones wait.
TEST_F(ExpectationTest, HandlesTimeoutsOutsideTheSleepableRange)
{
    struct Case {
        const char* name;
        double timeout;
        bool failsAtOnce;
    };
    const Case cases[] = {
        { "negative", -1.0, true },
        { "NaN", std::nan(""), true },
        { "negative infinity", -std::numeric_limits<double>::infinity(), true },
        { "infinity", std::numeric_limits<double>::infinity(), false },
        { "past 2^64 ns", 2e10, false },
        { "the largest double", std::numeric_limits<double>::max(), false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Expired time-outs fail without waiting, but a set flag is checked first and lets the
        // wait succeed.
        if (c.failsAtOnce) {
            auto result = outcome(spawn(pool, [&]() -> Task<void> { co_await expectation.wait(c.timeout, WaitTimedOut()); }));
            EXPECT_THROW(result.value(), WaitTimedOut);
            // Even an expired time-out lets a fulfilled flag through.
            setFulfilled(true);
            EXPECT_TRUE(outcome(spawn(pool, [&]() -> Task<void> {
                co_await expectation.wait(c.timeout, WaitTimedOut());
            })).isSuccess());
            // Cleared so the next case starts with an unfulfilled expectation.
            setFulfilled(false);
        } else {
            // startWait asserts that the wait is still pending, showing that an endless time-out
            // did not end at once; fulfilment then ends it.
            auto waiting = startWait(c.timeout);
            setFulfilled(true);
            EXPECT_TRUE(outcome(waiting).isSuccess());
            setFulfilled(false);
        }
    }
}
