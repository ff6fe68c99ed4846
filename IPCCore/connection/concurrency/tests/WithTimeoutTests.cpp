/*
 * Tests withTimeout: the operation's value and error pass through, the time-out error arrives only
 * after the operation has ended, expired time-outs fail, cancellation reaches the operation, and
 * priority and task-local values carry over. The outcome helper awaits handle.result() on the
 * pool, so failures come back as Results.
 */
#include "IPCCore/connection/concurrency/WithTimeout.h"

#include "platform/concurrency/BlockingBridge.h"
#include "platform/concurrency/CurrentTask.h"
#include "platform/concurrency/Sleep.h"
#include "platform/concurrency/TaskLocal.h"
#include "platform/concurrency/ThreadPool.h"
#include "platform/concurrency/tests/support/ConcurrencyTestSupport.h"
#include "platform/foundation/CancellationError.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <stdexcept>

using namespace IPCCore;
using namespace platform::concurrency;
using namespace platform::concurrency::testing;
using platform::foundation::CancellationError;
using Clock = std::chrono::steady_clock;

namespace {

// TimedOut and OperationFailed are distinct types, so each test can tell which side of the race
// decided the outcome.
struct TimedOut : std::runtime_error {
    TimedOut()
        : std::runtime_error("timed out")
    {
    }
};
struct OperationFailed : std::runtime_error {
    OperationFailed()
        : std::runtime_error("operation failed")
    {
    }
};

// A task-local value that defaults to 0; a test sets it to 4 to show that withTimeout copies it
// into the new task.
TaskLocal<int> marker { 0 };

template<class T>
Result<T> outcome(ThreadPool& pool, TaskHandle<T> handle)
{
    return runBlocking(pool, [handle]() -> Task<Result<T>> { co_return co_await handle.result(); });
}

} // namespace

// A 100 ms operation against a 30 s deadline; the 15 s bound shows the task ended with the
// operation, not the timer.
TEST(WithTimeout, FinishesWithTheOperationsValueAndDisarmsTheDeadline)
{
    ThreadPool pool(2);
    auto start = Clock::now();
    auto task = withTimeout(std::nullopt, 30.0, TimedOut(), []() -> Task<int> {
        co_await sleepFor(std::chrono::milliseconds(100));
        co_return 9;
    });
    EXPECT_EQ(outcome(pool, task).value(), 9);
    // Nothing may wait for the deadline to run out.
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(15));
}

// The operation fails well inside the deadline, so its own error is what surfaces, not TimedOut.
TEST(WithTimeout, FailsWithTheOperationsOwnError)
{
    ThreadPool pool(2);
    auto task = withTimeout(std::nullopt, 30.0, TimedOut(), []() -> Task<void> {
        throw OperationFailed();
        co_return;
    });
    EXPECT_THROW(outcome(pool, task).value(), OperationFailed);
}

// A 0.1 s time-out while the operation is parked at a gate that ignores cancellation. The watcher
// sets finished when the task ends.
TEST(WithTimeout, DeliversTheTimeoutOnlyOnceAnOperationThatIgnoresCancellationHasEnded)
{
    ThreadPool pool(2);
    AsyncGate release;
    Signal finished;
    std::atomic<bool> operationSawCancellation { false };
    auto task = withTimeout(std::nullopt, 0.1, TimedOut(), [&]() -> Task<int> {
        co_await release.wait();
        operationSawCancellation = isCancelled();
        co_return 1;
    });
    auto watcher = spawn(pool, [task, &finished]() -> Task<void> {
        co_await task.result();
        finished.set();
    });
    release.waitForWaiters(1);
    // Well past the time-out, the task is still waiting for its operation.
    EXPECT_FALSE(finished.waitFor(std::chrono::milliseconds(600)));
    release.open();
    // The operation returned 1, yet the task fails with TimedOut, and operationSawCancellation
    // shows the deadline cancelled the operation.
    EXPECT_THROW(outcome(pool, task).value(), TimedOut);
    EXPECT_TRUE(operationSawCancellation.load());
    // Waits for the watcher to end, since it holds a reference to finished, which lives in this
    // scope.
    outcome(pool, watcher);
}

// For -1 and NaN the task starts cancelled, so the operation's sleep ends at once and TimedOut
// follows.
TEST(WithTimeout, AnExpiredTimeoutFailsAsSoonAsTheOperationStops)
{
    ThreadPool pool(2);
    for (double timeout : { -1.0, std::nan("") }) {
        auto task = withTimeout(std::nullopt, timeout, TimedOut(), []() -> Task<int> {
            co_await sleepUntilCancelled();
            co_return 0;
        });
        EXPECT_THROW(outcome(pool, task).value(), TimedOut);
    }
}

// The gate ensures the operation is running before the cancel. The result is CancellationError
// rather than TimedOut because the 60 s deadline never passed.
TEST(WithTimeout, CancellingTheTaskCancelsTheOperation)
{
    ThreadPool pool(2);
    AsyncGate started;
    auto task = withTimeout(TaskPriority::low, 60.0, TimedOut(), [&]() -> Task<int> {
        co_await started.wait();
        co_await sleepUntilCancelled();
        co_return 0;
    });
    started.waitForWaiters(1);
    task.cancel();
    started.open();
    EXPECT_THROW(outcome(pool, task).value(), CancellationError);
}

// The first half shows that an explicit priority wins and that the marker value of 4 set by the
// caller is copied. The second half shows that with no priority the task inherits the caller's
// utility priority.
TEST(WithTimeout, RunsAtTheGivenPriorityElseTheCallersAndCopiesTaskLocals)
{
    ThreadPool pool(2);
    auto probe = []() -> Task<std::pair<TaskPriority, int>> { co_return std::pair { currentPriority(), marker.get() }; };
    auto [given, givenMarker] = runBlocking(pool, [&]() -> Task<std::pair<TaskPriority, int>> {
        co_return co_await marker.withValue(4, [&]() -> Task<std::pair<TaskPriority, int>> {
            co_return co_await withTimeout(TaskPriority::background, 30.0, TimedOut(), probe).value();
        });
    });
    EXPECT_EQ(given, TaskPriority::background);
    EXPECT_EQ(givenMarker, 4);
    auto inherited = runBlocking(pool, [&]() -> Task<TaskPriority> {
        auto caller = spawn([&]() -> Task<TaskPriority> {
            co_return (co_await withTimeout(std::nullopt, 30.0, TimedOut(), probe).value()).first;
        }, TaskPriority::utility);
        co_return co_await caller.value();
    });
    EXPECT_EQ(inherited, TaskPriority::utility);
}
