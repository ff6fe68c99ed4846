#include "platform/concurrency/BlockingBridge.h"
#include "platform/concurrency/ResumptionOffer.h"
#include "platform/concurrency/TaskHandle.h"
#include "platform/concurrency/ThreadPool.h"

#include "platform/concurrency/tests/support/ConcurrencyTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <thread>

using namespace platform::concurrency;
using namespace platform::concurrency::testing;

namespace {

// Tasks that wait at a gate each, and say where they went on.
struct GateWaiters {
    explicit GateWaiters(ThreadPool& pool, int count)
    {
        for (int index = 0; index < count; ++index) {
            handles.push_back(spawn(pool, [this]() -> Task<std::thread::id> {
                co_await gate.wait();
                resumed.fetch_add(1);
                co_return std::this_thread::get_id();
            }));
        }
        gate.waitForWaiters(count);
    }

    // Waits, within a generous deadline, until `count` went on; how many did.
    int waitForResumed(int count)
    {
        auto deadline = std::chrono::steady_clock::now() + kGenerousTimeout;
        while (resumed.load() < count && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
        return resumed.load();
    }

    std::thread::id threadOf(ThreadPool& pool, int index)
    {
        return runBlocking(pool, [handle = handles[index]] { return awaitValue(handle); });
    }

    AsyncGate gate;
    std::atomic<int> resumed { 0 };
    std::vector<TaskHandle<std::thread::id>> handles;
};

// Opens the gate with an offer installed on this thread; what the offer took.
TakenResumption openWithOffer(AsyncGate& gate)
{
    ResumptionOffer offer;
    gate.open();
    return offer.take();
}

} // namespace

TEST(ResumptionOffer, TakesTheFirstResumptionAndRunsItOnTheOfferingThreadOnlyWhenAsked)
{
    ThreadPool pool(2);
    GateWaiters waiters(pool, 1);
    TakenResumption taken;
    {
        ResumptionOffer outer;
        {
            // Made inside another, an offer takes nothing: the outer one
            // decides where the resumption runs.
            ResumptionOffer inner;
            waiters.gate.open();
            EXPECT_FALSE(inner.take());
        }
        taken = outer.take();
    }
    ASSERT_TRUE(taken);
    // Taken, not run: the task waits for the offering thread.
    EXPECT_EQ(waiters.resumed.load(), 0);
    taken.run();
    EXPECT_EQ(waiters.resumed.load(), 1);
    EXPECT_FALSE(taken);
    EXPECT_EQ(waiters.threadOf(pool, 0), std::this_thread::get_id());
}

TEST(ResumptionOffer, LeavesFurtherResumptionsToThePool)
{
    ThreadPool pool(2);
    GateWaiters waiters(pool, 3);
    auto taken = openWithOffer(waiters.gate);
    ASSERT_TRUE(taken);
    // The two others run on the pool without this thread's help.
    EXPECT_EQ(waiters.waitForResumed(2), 2);
    taken.run();
    int onThisThread = 0;
    for (int index = 0; index < 3; ++index)
        onThisThread += waiters.threadOf(pool, index) == std::this_thread::get_id() ? 1 : 0;
    EXPECT_EQ(onThisThread, 1);
}

// Regression guard: a thread that blocks after its handler resumed a task
// may be waiting for that task; another thread must be able to hand what
// the blocked thread's offer holds to the pool.
TEST(ResumptionOffer, AnotherThreadReleasesWhatTheOfferHoldsToThePool)
{
    ThreadPool pool(2);
    GateWaiters waiters(pool, 1);
    int takes = 0;
    {
        ResumptionOffer offer(std::chrono::steady_clock::time_point::max(), [&takes] { ++takes; });
        waiters.gate.open();
        EXPECT_EQ(takes, 1);
        std::thread([&offer] { offer.release(); }).join();
        // Resumed while this thread still offers, without its help.
        EXPECT_EQ(waiters.waitForResumed(1), 1);
        EXPECT_FALSE(offer.take());
    }
    EXPECT_NE(waiters.threadOf(pool, 0), std::this_thread::get_id());
}

// Regression guard: a taken resumption that is never run (its thread
// stopped first) must still resume its task, or the task hangs for ever.
TEST(ResumptionOffer, ATakenResumptionDroppedUnrunGoesToThePool)
{
    ThreadPool pool(2);
    GateWaiters waiters(pool, 1);
    {
        auto taken = openWithOffer(waiters.gate);
        ASSERT_TRUE(taken);
    }
    EXPECT_NE(waiters.threadOf(pool, 0), std::this_thread::get_id());
    EXPECT_EQ(waiters.resumed.load(), 1);
}

// Regression guard: the pool must count a taken resumption as its work, or
// its destructor returns, and frees what the task runs on, while the task
// still has to run.
TEST(ResumptionOffer, ThePoolWaitsForATakenResumption)
{
    auto pool = std::make_unique<ThreadPool>(2);
    auto waiters = std::make_unique<GateWaiters>(*pool, 1);
    auto taken = openWithOffer(waiters->gate);
    ASSERT_TRUE(taken);
    auto destroyed = std::async(std::launch::async, [&] { pool.reset(); });
    EXPECT_EQ(destroyed.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    taken.run();
    EXPECT_EQ(destroyed.wait_for(kGenerousTimeout), std::future_status::ready);
    EXPECT_EQ(waiters->resumed.load(), 1);
}
