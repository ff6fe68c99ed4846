#include "platform/concurrency/BlockingBridge.h"
#include "platform/concurrency/CheckedContinuation.h"
#include "platform/concurrency/CurrentTask.h"
#include "platform/concurrency/Sleep.h"
#include "platform/concurrency/TaskGroup.h"
#include "platform/concurrency/TaskHandle.h"
#include "platform/concurrency/ThreadPool.h"
#include "platform/foundation/CancellationError.h"

#include "platform/concurrency/tests/support/ConcurrencyTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <stdexcept>
#include <vector>

using namespace platform::concurrency;
using namespace platform::concurrency::testing;

TEST(TaskGroup, DeliversOutcomesInFinishingOrder)
{
    ThreadPool pool(2);
    AsyncGate gates[3];
    auto order = runBlocking(pool, [&]() -> Task<std::vector<int>> {
        co_return co_await withTaskGroup<int>([&](TaskGroup<int>& group) -> Task<std::vector<int>> {
            for (int i = 0; i < 3; ++i)
                group.addTask([&gates, i]() -> Task<int> {
                    co_await gates[i].wait();
                    co_return i;
                });
            // Release the children one by one in the order 2, 0, 1.
            std::vector<int> taken;
            for (int i : { 2, 0, 1 }) {
                gates[i].open();
                taken.push_back(*co_await group.next());
            }
            co_return taken;
        });
    });
    EXPECT_EQ(order, (std::vector<int> { 2, 0, 1 }));
}

TEST(TaskGroup, LeavingTheScopeWaitsForEveryChild)
{
    ThreadPool pool(2);
    std::atomic<int> finished { 0 };
    int finishedWhenScopeEnded = -1;
    runBlocking(pool, [&]() -> Task<void> {
        co_await withTaskGroup<void>([&](TaskGroup<void>& group) -> Task<void> {
            for (int i = 0; i < 4; ++i)
                group.addTask([&, i]() -> Task<void> {
                    co_await sleepFor(std::chrono::milliseconds(20 * i));
                    ++finished;
                });
            // The body takes nothing and returns at once.
            co_return;
        });
        finishedWhenScopeEnded = finished.load();
    });
    EXPECT_EQ(finishedWhenScopeEnded, 4);
}

TEST(TaskGroup, CancellingTheOwnerCancelsEveryChildIncludingLaterOnes)
{
    ThreadPool pool(2);
    AsyncGate started;
    std::atomic<int> cancelledChildren { 0 };
    bool lateChildStartsCancelled = false;
    bool addedUnlessCancelled = true;
    auto owner = spawn(pool, [&]() -> Task<void> {
        co_await withTaskGroup<void>([&](TaskGroup<void>& group) -> Task<void> {
            for (int i = 0; i < 2; ++i)
                group.addTask([&]() -> Task<void> {
                    try {
                        co_await sleepUntilCancelled();
                    } catch (const platform::foundation::CancellationError&) {
                        ++cancelledChildren;
                    }
                });
            co_await started.wait();
            group.addTask([&]() -> Task<void> {
                lateChildStartsCancelled = isCancelled();
                co_return;
            });
            addedUnlessCancelled = group.addTaskUnlessCancelled([]() -> Task<void> { co_return; });
        });
    });
    started.waitForWaiters(1);
    owner.cancel();
    started.open();
    runBlocking(pool, [owner] { return awaitValue(owner); });
    EXPECT_EQ(cancelledChildren.load(), 2);
    EXPECT_TRUE(lateChildStartsCancelled);
    EXPECT_FALSE(addedUnlessCancelled);
}

TEST(TaskGroup, ErrorInTheBodyCancelsAndAwaitsChildrenBeforeLeaving)
{
    ThreadPool pool(2);
    std::atomic<bool> childEnded { false };
    bool childEndedFirst = false;
    EXPECT_THROW(runBlocking(pool,
                     [&]() -> Task<void> {
                         try {
                             co_await withTaskGroup<void>([&](TaskGroup<void>& group) -> Task<void> {
                                 group.addTask([&]() -> Task<void> {
                                     try {
                                         co_await sleepUntilCancelled();
                                     } catch (const platform::foundation::CancellationError&) {
                                     }
                                     childEnded = true;
                                 });
                                 throw std::logic_error("body failed");
                                 co_return;
                             });
                         } catch (...) {
                             childEndedFirst = childEnded.load();
                             throw;
                         }
                     }),
        std::logic_error);
    EXPECT_TRUE(childEndedFirst);
}

// Guards against lost wake-ups: children resumed from many foreign threads at
// once, while the owner alternates between taking outcomes and waiting.
TEST(TaskGroup, TakesEveryOutcomeWhenChildrenFinishOnManyThreadsAtOnce)
{
    ThreadPool pool(4);
    constexpr int kChildren = 64;
    for (int round = 0; round < 20; ++round) {
        std::mutex mutex;
        std::vector<std::thread> resumers;
        auto owner = spawn(pool, [&]() -> Task<int> {
            co_return co_await withTaskGroup<int>([&](TaskGroup<int>& group) -> Task<int> {
                for (int i = 0; i < kChildren; ++i)
                    group.addTask([&, i]() -> Task<int> {
                        co_return co_await withCheckedThrowingContinuation<int>("child", [&, i](CheckedContinuation<int> c) {
                            std::lock_guard lock(mutex);
                            resumers.emplace_back([c, i] { c.resume(i); });
                        });
                    });
                int sum = 0;
                while (auto value = co_await group.next())
                    sum += *value;
                co_return sum;
            });
        });
        EXPECT_EQ(runBlocking(pool, [owner] { return awaitValue(owner); }), kChildren * (kChildren - 1) / 2);
        std::lock_guard lock(mutex);
        for (auto& resumer : resumers)
            resumer.join();
    }
}

TEST(TaskGroup, EmptyGroupHasNoNextOutcome)
{
    ThreadPool pool(2);
    auto [empty, next] = runBlocking(pool, []() -> Task<std::pair<bool, bool>> {
        co_return co_await withTaskGroup<void>([](TaskGroup<void>& group) -> Task<std::pair<bool, bool>> {
            co_return std::pair { group.isEmpty(), co_await group.next() };
        });
    });
    EXPECT_TRUE(empty);
    EXPECT_FALSE(next);
}
