/*
 * Checks that runBlocking returns a task's value, rethrows its error, and aborts when called from
 * inside a running task.
 */
#include "platform/concurrency/BlockingBridge.h"
#include "platform/concurrency/ThreadPool.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace platform::concurrency;

TEST(BlockingBridge, ReturnsTheValueOrRethrowsTheError)
{
    ThreadPool pool(1);
    EXPECT_EQ(runBlocking(pool, []() -> Task<int> { co_return 3; }), 3);
    EXPECT_THROW(runBlocking(pool,
                     []() -> Task<void> {
                         throw std::out_of_range("x");
                         // The co_return makes the lambda a coroutine, so the throw fails the task
                         // rather than the call.
                         co_return;
                     }),
        std::out_of_range);
}

TEST(BlockingBridgeDeathTest, AbortsWhenCalledFromInsideATask)
{
    // The threadsafe style re-runs the test binary for the death test instead of forking with pool
    // threads alive; the empty pattern accepts any output.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            ThreadPool pool(1);
            runBlocking(pool, [&pool]() -> Task<int> { co_return runBlocking(pool, []() -> Task<int> { co_return 1; }); });
        },
        "");
}
