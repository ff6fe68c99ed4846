#include "platform/concurrency/BlockingBridge.h"
#include "platform/concurrency/CurrentTask.h"
#include "platform/concurrency/TaskHandle.h"
#include "platform/concurrency/ThreadPool.h"
#include "platform/foundation/CancellationError.h"

#include "platform/concurrency/tests/support/ConcurrencyTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace platform::concurrency;
using namespace platform::concurrency::testing;
using platform::foundation::CancellationError;

TEST(CurrentTask, AnswersNeutrallyOutsideTasks)
{
    EXPECT_FALSE(isCancelled());
    EXPECT_NO_THROW(checkCancellation());
    EXPECT_EQ(currentPriority(), TaskPriority::medium);
}

TEST(CurrentTask, CheckCancellationThrowsTheCancellationErrorOnceCancelled)
{
    ThreadPool pool(2);
    AsyncGate gate;
    auto handle = spawn(pool, [&]() -> Task<void> {
        checkCancellation();
        co_await gate.wait();
        checkCancellation();
    });
    gate.waitForWaiters(1);
    handle.cancel();
    gate.open();
    EXPECT_THROW(runBlocking(pool, [handle] { return awaitValue(handle); }), CancellationError);
}

// When, relative to the guarded scope, the task is cancelled decides whether
// and where the handler runs.
TEST(CurrentTask, RunsCancellationHandlersByWhenTheTaskIsCancelled)
{
    enum class When { beforeInstalling, whileGuarded, afterScope, never };
    struct Case {
        const char* name;
        When when;
        int expectedRuns;
        bool runsOnTheTasksThread;
    };
    const Case cases[] = {
        { "already cancelled: runs at once, inline", When::beforeInstalling, 1, true },
        { "cancelled while guarded: runs on the cancelling thread", When::whileGuarded, 1, false },
        { "cancelled after the scope: never runs", When::afterScope, 0, false },
        { "never cancelled: never runs", When::never, 0, false },
    };
    ThreadPool pool(2);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AsyncGate beforeScope, inScope, afterScope;
        std::atomic<int> runs { 0 };
        std::thread::id handlerThread, taskThread;
        bool runBeforeOperation = false;
        auto handle = spawn(pool, [&]() -> Task<void> {
            co_await beforeScope.wait();
            taskThread = std::this_thread::get_id();
            co_await withCancellationHandler(
                [&]() -> Task<void> {
                    runBeforeOperation = runs.load() == 1;
                    co_await inScope.wait();
                }(),
                [&] {
                    handlerThread = std::this_thread::get_id();
                    ++runs;
                });
            co_await afterScope.wait();
        });
        beforeScope.waitForWaiters(1);
        if (c.when == When::beforeInstalling)
            handle.cancel();
        beforeScope.open();
        inScope.waitForWaiters(1);
        if (c.when == When::whileGuarded)
            handle.cancel();
        inScope.open();
        afterScope.waitForWaiters(1);
        if (c.when == When::afterScope)
            handle.cancel();
        afterScope.open();
        runBlocking(pool, [handle] { return awaitValue(handle); });

        EXPECT_EQ(runs.load(), c.expectedRuns);
        if (c.expectedRuns == 1) {
            EXPECT_EQ(handlerThread == taskThread, c.runsOnTheTasksThread);
            if (c.runsOnTheTasksThread) {
                EXPECT_TRUE(runBeforeOperation);
            }
        }
    }
}

TEST(CurrentTask, GuardedScopeDoesNotEndWhileItsHandlerRuns)
{
    ThreadPool pool(2);
    AsyncGate guarded;
    Signal handlerEntered;
    std::atomic<bool> handlerFinished { false };
    std::atomic<bool> scopeEndedBeforeHandler { false };
    auto handle = spawn(pool, [&]() -> Task<void> {
        co_await withCancellationHandler(guarded.wait(), [&] {
            handlerEntered.set();
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            handlerFinished = true;
        });
        scopeEndedBeforeHandler = !handlerFinished.load();
    });
    guarded.waitForWaiters(1);
    std::thread canceller([&] { handle.cancel(); });
    ASSERT_TRUE(handlerEntered.waitFor(kGenerousTimeout));
    // The operation ends while the handler is still running on the other thread.
    guarded.open();
    runBlocking(pool, [handle] { return awaitValue(handle); });
    canceller.join();
    EXPECT_FALSE(scopeEndedBeforeHandler.load());
}
