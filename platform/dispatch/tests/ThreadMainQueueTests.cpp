#include "platform/dispatch/thread/ThreadMainQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using platform::dispatch::Clock;
using platform::dispatch::ThreadMainQueue;
using platform::dispatch::TimePoint;
using platform::dispatch::Timer;

TEST(ThreadMainQueue, RunsPostsFromAnyThreadInOrderOnItsOwnThread)
{
    constexpr int kThreads = 4;
    constexpr int kPosts = 1000;
    // Touched on the queue's thread only.
    std::vector<std::vector<int>> seen(kThreads);
    int offQueue = 0;
    int total = 0;
    std::promise<void> done;
    std::promise<std::vector<std::string>> order;
    // Last, so that it is gone (its thread joined) before what its blocks use.
    ThreadMainQueue queue;
    EXPECT_FALSE(queue.isMainThread());
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kPosts; ++i)
                queue.async([&, t, i] {
                    offQueue += !queue.isMainThread();
                    seen[t].push_back(i);
                    if (++total == kThreads * kPosts)
                        done.set_value();
                });
        });
    for (auto& thread : threads)
        thread.join();
    ASSERT_EQ(done.get_future().wait_for(20s), std::future_status::ready);
    EXPECT_EQ(offQueue, 0);
    for (const auto& list : seen) {
        ASSERT_EQ(list.size(), std::size_t(kPosts));
        for (int i = 0; i < kPosts; ++i)
            ASSERT_EQ(list[i], i);
    }

    // On its own thread `runOrAsync` runs at once; elsewhere it posts.
    queue.runOrAsync([&] {
        std::vector<std::string> steps { "outer" };
        queue.runOrAsync([&] { steps.push_back("inner, at once"); });
        steps.push_back("outer again");
        order.set_value(steps);
    });
    auto future = order.get_future();
    ASSERT_EQ(future.wait_for(20s), std::future_status::ready);
    EXPECT_EQ(future.get(), (std::vector<std::string> { "outer", "inner, at once", "outer again" }));
}

TEST(ThreadMainQueue, RunsDeadlinesOnceDueInDeadlineOrderAndWakesForAnEarlierOne)
{
    struct Run {
        std::string name;
        bool onTime;
    };
    std::vector<Run> runs; // the queue's thread only
    std::promise<void> done;
    std::promise<std::vector<Run>> seen;
    std::atomic<int> fires { 0 };
    std::promise<void> twice;
    ThreadMainQueue queue;
    const TimePoint start = queue.now();
    // Far off first: the queue sleeps towards it, and each nearer deadline
    // posted later must wake it.
    queue.asyncAfter(start + 1h, [&] { runs.push_back({ "an hour", true }); });
    auto at = [&](std::string name, std::chrono::milliseconds after, bool last = false) {
        queue.asyncAfter(start + after, [&, name, after, last] {
            runs.push_back({ name, queue.now() >= start + after });
            if (last)
                done.set_value();
        });
    };
    at("third", 60ms, true);
    at("first", 20ms);
    at("second", 40ms);
    queue.async([&] { runs.push_back({ "posted", true }); });
    ASSERT_EQ(done.get_future().wait_for(20s), std::future_status::ready);

    queue.async([&] { seen.set_value(runs); });
    auto result = seen.get_future().get();
    ASSERT_EQ(result.size(), 4u);
    const char* expected[] = { "posted", "first", "second", "third" };
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(result[i].name, expected[i]);
        EXPECT_TRUE(result[i].onTime) << result[i].name << " ran before its deadline";
    }

    // A repeating timer fires on the queue's thread until invalidated.
    Timer timer = queue.scheduleRepeatingTimer(5ms, [&] {
        if (++fires == 2)
            twice.set_value();
        EXPECT_TRUE(queue.isMainThread());
    });
    ASSERT_EQ(twice.get_future().wait_for(20s), std::future_status::ready);
    timer.invalidate();
}

TEST(ThreadMainQueue, DestructionDestroysQueuedBlocksWithoutRunningThem)
{
    auto held = std::make_shared<int>(0);
    std::weak_ptr<int> weak = held;
    bool ran = false;
    {
        ThreadMainQueue queue;
        queue.asyncAfter(queue.now() + 1h, [held = std::move(held), &ran] { ran = true; });
        EXPECT_FALSE(weak.expired());
    }
    EXPECT_TRUE(weak.expired());
    EXPECT_FALSE(ran);
}

// A host may have no thread to give: the queue says so by throwing, and
// runs its blocks on the thread it was given otherwise.
TEST(ThreadMainQueue, RunsOnTheThreadItIsGivenAndThrowsWhenItGetsNone)
{
    EXPECT_THROW(ThreadMainQueue([](std::function<void()>) -> std::thread {
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    }),
        std::system_error);

    std::thread::id given;
    ThreadMainQueue queue([&](std::function<void()> body) {
        std::thread thread(std::move(body));
        given = thread.get_id();
        return thread;
    });
    std::promise<std::thread::id> ran;
    queue.async([&] { ran.set_value(std::this_thread::get_id()); });
    EXPECT_EQ(ran.get_future().get(), given);
}
