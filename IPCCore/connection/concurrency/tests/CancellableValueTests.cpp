/*
 * Tests that cancellableValue, awaited inside a task, hands back the spawned task's value or
 * rethrows its error. It also tests that cancelling the waiting task passes the cancellation on to
 * the awaited task.
 */
#include "IPCCore/connection/concurrency/CancellableValue.h"

#include "platform/concurrency/BlockingBridge.h"
#include "platform/concurrency/CurrentTask.h"
#include "platform/concurrency/Sleep.h"
#include "platform/concurrency/ThreadPool.h"
#include "platform/concurrency/tests/support/ConcurrencyTestSupport.h"
#include "platform/foundation/CancellationError.h"

#include <gtest/gtest.h>

using namespace IPCCore;
using namespace platform::concurrency;
using namespace platform::concurrency::testing;
using platform::foundation::CancellationError;

TEST(CancellableValue, ReturnsTheTasksValueOrError)
{
    ThreadPool pool(2);
    EXPECT_EQ(runBlocking(pool,
                  []() -> Task<int> { co_return co_await cancellableValue(spawn([]() -> Task<int> { co_return 4; })); }),
        4);
    // The unreachable co_return is what makes the lambda a coroutine, so the throw becomes the
    // spawned task's failure rather than an exception from spawn.
    EXPECT_THROW(runBlocking(pool,
                     []() -> Task<int> {
                         co_return co_await cancellableValue(spawn([]() -> Task<int> {
                             throw std::runtime_error("no");
                             co_return 0;
                         }));
                     }),
        std::runtime_error);
}

// Whether the waiter is cancelled before or while it waits, the awaited task
// is cancelled and the waiter gets the task's outcome.
TEST(CancellableValue, CancellingTheWaiterCancelsTheAwaitedTask)
{
    ThreadPool pool(2);
    // Runs twice: once with the waiter cancelled before it reaches cancellableValue, and once
    // after it may already be waiting.
    for (bool cancelBeforeWaiting : { true, false }) {
        SCOPED_TRACE(cancelBeforeWaiting ? "before waiting" : "while waiting");
        AsyncGate gate;
        Signal spawned;
        std::optional<TaskHandle<int>> awaited;
        auto waiter = spawn(pool, [&]() -> Task<int> {
            // The awaited task sleeps until it is cancelled, so it can only end if the waiter's
            // cancellation reaches it; if propagation broke, runBlocking would hang.
            awaited = spawn([]() -> Task<int> {
                co_await sleepUntilCancelled();
                co_return 0;
            });
            spawned.set();
            if (cancelBeforeWaiting)
                co_await gate.wait();
            co_return co_await cancellableValue(*awaited);
        });
        if (cancelBeforeWaiting) {
            // Waits until the waiter is parked at the gate, so the cancel lands before
            // cancellableValue runs and the test covers the already-cancelled path.
            gate.waitForWaiters(1);
            waiter.cancel();
            gate.open();
        } else {
            // The waiter is waiting, or about to: either way its handler
            // cancels the awaited task, which only ends by cancellation.
            ASSERT_TRUE(spawned.waitFor(kGenerousTimeout));
            waiter.cancel();
        }
        // The waiter's failure is the awaited task's CancellationError, passed through rather than
        // made by the waiter itself.
        EXPECT_THROW(runBlocking(pool, [waiter] { return awaitValue(waiter); }), CancellationError);
        EXPECT_TRUE(awaited->isCancelled());
    }
}
