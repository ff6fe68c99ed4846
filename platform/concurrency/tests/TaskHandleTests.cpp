#include "platform/concurrency/BlockingBridge.h"
#include "platform/concurrency/CurrentTask.h"
#include "platform/concurrency/TaskHandle.h"
#include "platform/concurrency/TaskLocal.h"
#include "platform/concurrency/ThreadPool.h"
#include "platform/foundation/CancellationError.h"

#include "platform/concurrency/tests/support/ConcurrencyTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <thread>

using namespace platform::concurrency;
using namespace platform::concurrency::testing;

namespace {

TaskLocal<int> traceID { 0 };


} // namespace

TEST(TaskHandle, StartsOnThePoolNeverInline)
{
    ThreadPool pool(2);
    auto spawner = std::this_thread::get_id();
    auto handle = spawn(pool, []() -> Task<std::thread::id> { co_return std::this_thread::get_id(); });
    auto runner = runBlocking(pool, [handle] { return awaitValue(handle); });
    EXPECT_NE(runner, spawner);
}

TEST(TaskHandle, StartingHereRunsOnTheCallingThreadUntilTheFirstSuspension)
{
    ThreadPool pool(2);
    auto spawner = std::this_thread::get_id();
    struct Threads {
        std::thread::id before;
        std::thread::id after;
        int traceID;
    };
    // The task suspends on a gate that opens only once spawnStartingHere has
    // returned: whatever the machine's load, it has suspended by then, and
    // all that follows runs on the pool.
    AsyncGate gate;
    auto handle = traceID.withValue(5, [&] {
        return spawnStartingHere(pool, [&gate]() -> Task<Threads> {
            auto before = std::this_thread::get_id();
            co_await gate.wait();
            co_return Threads { before, std::this_thread::get_id(), traceID.get() };
        });
    });
    gate.open();
    auto threads = runBlocking(pool, [handle] { return awaitValue(handle); });
    EXPECT_EQ(threads.before, spawner);
    EXPECT_NE(threads.after, spawner);
    EXPECT_EQ(threads.traceID, 5);
}

TEST(TaskHandle, ResolvesPriorityAndTaskLocalsByHowItWasStarted)
{
    struct Case {
        const char* name;
        std::optional<TaskPriority> spawnerPriority; // none: spawned from plain code
        std::optional<TaskPriority> given;
        bool detached;
        TaskPriority expectedPriority;
        int expectedTraceID;
    };
    const Case cases[] = {
        { "given wins", TaskPriority::low, TaskPriority::high, false, TaskPriority::high, 7 },
        { "inherited from the spawner", TaskPriority::background, std::nullopt, false, TaskPriority::background, 7 },
        { "outside tasks", std::nullopt, std::nullopt, false, TaskPriority::medium, 7 },
        { "detached inherits nothing", TaskPriority::background, std::nullopt, true, TaskPriority::medium, 0 },
        { "detached with priority", TaskPriority::low, TaskPriority::utility, true, TaskPriority::utility, 0 },
    };
    ThreadPool pool(2);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto probe = []() -> Task<std::pair<TaskPriority, int>> {
            co_return std::pair { currentPriority(), traceID.get() };
        };
        auto start = [&] {
            return c.detached ? spawnDetached(pool, probe, c.given) : spawn(pool, probe, c.given);
        };
        TaskHandle<std::pair<TaskPriority, int>> probeHandle = [&] {
            if (!c.spawnerPriority)
                return traceID.withValue(7, start);
            auto spawner = spawn(
                pool,
                [&]() -> Task<TaskHandle<std::pair<TaskPriority, int>>> { co_return traceID.withValue(7, start); },
                c.spawnerPriority);
            return runBlocking(pool, [spawner] { return awaitValue(spawner); });
        }();
        auto [priority, id] = runBlocking(pool, [probeHandle] { return awaitValue(probeHandle); });
        EXPECT_EQ(priority, c.expectedPriority);
        EXPECT_EQ(id, c.expectedTraceID);
    }
}

TEST(TaskHandle, DeliversTheValueToEveryAwaiterAndRethrowsErrors)
{
    ThreadPool pool(2);
    auto value = spawn(pool, []() -> Task<int> { co_return 5; });
    auto failure = spawn(pool, []() -> Task<int> {
        throw std::runtime_error("failed");
        co_return 0;
    });
    EXPECT_EQ(runBlocking(pool, [value] { return awaitValue(value); }), 5);
    EXPECT_EQ(runBlocking(pool, [value] { return awaitValue(value); }), 5);
    EXPECT_THROW(runBlocking(pool, [failure] { return awaitValue(failure); }), std::runtime_error);
    auto result = runBlocking(pool, [failure]() -> Task<Result<int>> { co_return co_await failure.result(); });
    EXPECT_FALSE(result.isSuccess());
}

TEST(TaskHandle, CancellationIsStickyAndDoesNotReachUnstructuredTasksItSpawned)
{
    ThreadPool pool(2);
    AsyncGate gate;
    std::optional<TaskHandle<bool>> inner;
    auto outer = spawn(pool, [&]() -> Task<bool> {
        inner = spawn([&]() -> Task<bool> {
            co_await gate.wait();
            co_return isCancelled();
        });
        co_await gate.wait();
        co_return isCancelled();
    });
    gate.waitForWaiters(2);
    outer.cancel();
    outer.cancel();
    EXPECT_TRUE(outer.isCancelled());
    gate.open();
    EXPECT_TRUE(runBlocking(pool, [outer] { return awaitValue(outer); }));
    EXPECT_FALSE(runBlocking(pool, [&] { return awaitValue(*inner); }));
    EXPECT_FALSE(inner->isCancelled());
}

TEST(TaskHandle, RunsToTheEndWhenEveryHandleIsDropped)
{
    ThreadPool pool(2);
    Signal finished;
    {
        AsyncGate gate;
        (void)spawn(pool, [&]() -> Task<void> {
            co_await gate.wait();
            finished.set();
        });
        gate.waitForWaiters(1);
        gate.open();
        EXPECT_TRUE(finished.waitFor(kGenerousTimeout));
    }
}

TEST(TaskHandle, ReleasesTheOperationBeforeItsOutcomeIsSeen)
{
    ThreadPool pool(2);
    Counted::alive = 0;
    auto handle = spawn(pool, [counted = Counted()]() -> Task<void> { co_return; });
    runBlocking(pool, [handle] { return awaitValue(handle); });
    EXPECT_EQ(Counted::alive.load(), 0);
}

TEST(TaskHandle, CompletionHandlerFormCallsItsCompletionOnceWithTheOutcome)
{
    ThreadPool pool(2);
    Signal called;
    std::thread::id caller = std::this_thread::get_id();
    std::thread::id completionThread;
    int calls = 0;
    std::optional<Result<int>> outcome;
    runBlocking(pool, [&]() -> Task<void> {
        co_await spawnWithCompletion(
            [] () -> Task<int> { co_return 3; },
            [&](Result<int> result) {
                ++calls;
                completionThread = std::this_thread::get_id();
                outcome.emplace(std::move(result));
                called.set();
            })
            .value();
    });
    ASSERT_TRUE(called.waitFor(kGenerousTimeout));
    EXPECT_EQ(calls, 1);
    EXPECT_NE(completionThread, caller);
    EXPECT_EQ(outcome->value(), 3);

    Signal failed;
    (void)spawnWithCompletion(
        [] () -> Task<void> { throw platform::foundation::CancellationError(); co_return; },
        [&](Result<void> result) {
            EXPECT_TRUE(platform::foundation::isCancellationError(result.error()));
            failed.set();
        });
    EXPECT_TRUE(failed.waitFor(kGenerousTimeout));
}
