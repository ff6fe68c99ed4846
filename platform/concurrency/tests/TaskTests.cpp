#include "platform/concurrency/BlockingBridge.h"
#include "platform/concurrency/CurrentTask.h"
#include "platform/concurrency/Task.h"
#include "platform/concurrency/TaskHandle.h"
#include "platform/concurrency/TaskLocal.h"
#include "platform/concurrency/ThreadPool.h"

#include "platform/concurrency/tests/support/ConcurrencyTestSupport.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

using namespace platform::concurrency;
using namespace platform::concurrency::testing;

namespace {

TaskLocal<std::string> requestName { "none" };

Task<int> answer() { co_return 42; }
Task<int> twice() { co_return 2 * co_await answer(); }
Task<int> failing() { throw std::runtime_error("boom"); co_return 0; }

Task<bool> seesCancellation() { co_return isCancelled(); }
Task<std::string> seesLocal() { co_return requestName.get(); }


} // namespace

TEST(Task, ReturnsTheValueOfAwaitedTasks)
{
    ThreadPool pool(2);
    EXPECT_EQ(runBlocking(pool, twice), 84);
}

TEST(Task, RethrowsTheErrorOfAnAwaitedTask)
{
    ThreadPool pool(2);
    EXPECT_THROW(runBlocking(pool, failing), std::runtime_error);
}

TEST(Task, DoesNotStartUntilAwaited)
{
    ThreadPool pool(2);
    int runs = 0;
    auto counted = [&]() -> Task<void> {
        ++runs;
        co_return;
    };
    runBlocking(pool, [&]() -> Task<void> {
        auto task = counted();
        EXPECT_EQ(runs, 0);
        co_await std::move(task);
        EXPECT_EQ(runs, 1);
    });
}

TEST(Task, SharesCancellationAndTaskLocalsWithItsAwaiter)
{
    ThreadPool pool(2);
    AsyncGate gate;
    auto handle = spawn(pool, [&]() -> Task<std::pair<bool, std::string>> {
        co_await gate.wait();
        bool cancelled = co_await seesCancellation();
        auto name = co_await requestName.withValue("fetch", seesLocal());
        co_return std::pair { cancelled, name };
    });
    gate.waitForWaiters(1);
    handle.cancel();
    gate.open();
    auto [cancelled, local] = runBlocking(pool, [handle]() { return awaitValue(handle); });
    EXPECT_TRUE(cancelled);
    EXPECT_EQ(local, "fetch");
}

TEST(Task, RunsLongChainsOfImmediatelyFinishingTasksWithoutGrowingTheStack)
{
    ThreadPool pool(1);
    int sum = runBlocking(pool, []() -> Task<int> {
        int total = 0;
        for (int i = 0; i < 200'000; ++i)
            total += co_await answer() / 42;
        co_return total;
    });
    EXPECT_EQ(sum, 200'000);
}
