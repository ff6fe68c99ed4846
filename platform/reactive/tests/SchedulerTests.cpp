#include "Recorder.h"

#include "platform/concurrency/ThreadPool.h"
#include "platform/dispatch/manual/ManualMainQueue.h"
#include "platform/reactive/ImmediateScheduler.h"
#include "platform/reactive/MainQueueScheduler.h"
#include "platform/reactive/Publisher.h"
#include "platform/reactive/TaskPoolScheduler.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

using namespace platform::reactive;
using namespace std::chrono_literals;
using platform::concurrency::ThreadPool;
using platform::dispatch::ManualMainQueue;

TEST(ReceiveOn, MovesValuesFromAnotherThreadToTheMainQueueInOrder)
{
    ManualMainQueue queue;
    PassthroughSubject<int> fromTasks;
    Recording<int, Never> recording;
    std::atomic<int> offMain { 0 };
    auto watch = fromTasks.receiveOn(MainQueueScheduler(queue)).sink(
        [&](const Completion<Never>&) { ++recording.finished; },
        [&](int value) {
            if (!queue.isMainThread())
                ++offMain;
            recording.values.push_back(value);
        });
    std::thread producer([&] {
        for (int i = 0; i < 100; ++i)
            fromTasks.send(i);
        fromTasks.send(Completion<Never>::finished());
    });
    producer.join();
    EXPECT_TRUE(recording.values.empty()) << "nothing is delivered on the sending thread";
    queue.runUntilIdle();
    ASSERT_EQ(recording.values.size(), 100u);
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(recording.values[i], i);
    EXPECT_EQ(recording.finished, 1);
    EXPECT_EQ(offMain.load(), 0);
}

TEST(ReceiveOn, KeepsOrderOnTheTaskPoolAndStopsAtOnceWhenCancelledFromAnotherThread)
{
    ThreadPool pool(4);
    PassthroughSubject<int> source;
    std::mutex mutex;
    std::vector<int> seen;
    std::atomic<bool> cancelled { false };
    std::atomic<int> late { 0 };
    auto watch = source.receiveOn(TaskPoolScheduler(pool)).sink([&](int value) {
        if (cancelled.load())
            ++late;
        std::lock_guard lock(mutex);
        seen.push_back(value);
    });
    for (int i = 0; i < 2000; ++i)
        source.send(i);
    // Wait (bounded) until some have arrived, then cancel mid-stream.
    for (int spins = 0; spins < 2000; ++spins) {
        {
            std::lock_guard lock(mutex);
            if (seen.size() >= 100)
                break;
        }
        std::this_thread::sleep_for(1ms);
    }
    watch.cancel();
    cancelled.store(true);
    for (int i = 0; i < 100; ++i)
        source.send(i);
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(late.load(), 0);
    std::lock_guard lock(mutex);
    for (std::size_t i = 0; i < seen.size(); ++i)
        ASSERT_EQ(seen[i], static_cast<int>(i));
}

TEST(TaskPoolScheduler, RunsJobsOnThePoolAndDeadlinesNotBeforeThem)
{
    ThreadPool pool(2);
    TaskPoolScheduler scheduler(pool);
    std::mutex mutex;
    std::condition_variable changed;
    bool ran = false, ranLater = false;
    bool onPool = false;
    platform::dispatch::TimePoint ranAt {};
    const auto deadline = scheduler.now() + 20ms;
    scheduler.schedule([&] {
        std::lock_guard lock(mutex);
        onPool = pool.isCurrentThreadInPool();
        ran = true;
        changed.notify_all();
    });
    scheduler.scheduleAfter(deadline, [&] {
        std::lock_guard lock(mutex);
        ranAt = scheduler.now();
        ranLater = true;
        changed.notify_all();
    });
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, 20s, [&] { return ran && ranLater; }));
    EXPECT_TRUE(onPool);
    EXPECT_GE(ranAt, deadline);
}

TEST(ImmediateScheduler, RunsInline)
{
    Recording<int, Never> recording;
    auto watch = recordInto(Just<int>(1).receiveOn(ImmediateScheduler()), recording);
    EXPECT_EQ(recording.values, (std::vector<int> { 1 }));
    EXPECT_EQ(recording.finished, 1);
}
