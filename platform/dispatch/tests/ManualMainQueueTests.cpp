#include "platform/dispatch/manual/ManualMainQueue.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using platform::dispatch::Duration;
using platform::dispatch::ManualMainQueue;
using platform::dispatch::TimePoint;

TEST(ManualMainQueue, RunsPostsInFifoOrderIncludingThosePostedWhileRunning)
{
    ManualMainQueue queue;
    std::vector<std::string> order;
    queue.async([&] {
        order.push_back("a");
        queue.async([&] { order.push_back("c"); });
    });
    queue.async([&] { order.push_back("b"); });
    EXPECT_TRUE(order.empty()) << "nothing runs before the test runs the queue";
    EXPECT_EQ(queue.runUntilIdle(), 3u);
    EXPECT_EQ(order, (std::vector<std::string> { "a", "b", "c" }));
    EXPECT_FALSE(queue.hasWork());
}

TEST(ManualMainQueue, RunsDeadlinesInDeadlineThenPostingOrderAtTheirOwnTime)
{
    ManualMainQueue queue;
    const TimePoint start = queue.now();
    struct Case {
        const char* name;
        Duration delay;
    };
    const std::vector<Case> cases {
        { "late", 300ms }, { "early", 100ms }, { "tie-1", 200ms }, { "tie-2", 200ms }, { "beyond", 2s },
    };
    std::vector<std::string> order;
    std::vector<Duration> firedAt;
    for (const Case& c : cases)
        queue.asyncAfter(start + c.delay, [&, name = c.name] {
            order.push_back(name);
            firedAt.push_back(queue.now() - start);
        });

    queue.runUntilIdle();
    EXPECT_TRUE(order.empty()) << "no deadline has passed yet";
    queue.advance(1s);
    EXPECT_EQ(order, (std::vector<std::string> { "early", "tie-1", "tie-2", "late" }));
    EXPECT_EQ(firedAt, (std::vector<Duration> { 100ms, 200ms, 200ms, 300ms }));
    EXPECT_EQ(queue.now() - start, 1s);
    EXPECT_TRUE(queue.hasWork());
    queue.advance(1s);
    EXPECT_EQ(order.back(), "beyond");
}

TEST(ManualMainQueue, RunsPostsBeforeADueBlockAndPostsOfABlockBeforeTheNextDeadline)
{
    ManualMainQueue queue;
    const TimePoint start = queue.now();
    std::vector<std::string> order;
    queue.asyncAfter(start, [&] {
        order.push_back("due-now");
        queue.async([&] { order.push_back("posted-by-due"); });
    });
    queue.asyncAfter(start + 10ms, [&] { order.push_back("later"); });
    queue.async([&] { order.push_back("posted"); });
    queue.advance(10ms);
    EXPECT_EQ(order, (std::vector<std::string> { "posted", "due-now", "posted-by-due", "later" }));
}

TEST(ManualMainQueue, DeadlinesInThePastRunAtTheNextRun)
{
    ManualMainQueue queue;
    bool ran = false;
    queue.asyncAfter(queue.now() - 1h, [&] { ran = true; });
    queue.runUntilIdle();
    EXPECT_TRUE(ran);
}

TEST(ManualMainQueue, RunOrAsyncRunsAtOnceOnTheMainThreadAndPostsFromOthers)
{
    ManualMainQueue queue;
    bool ranInline = false;
    queue.runOrAsync([&] { ranInline = true; });
    EXPECT_TRUE(ranInline);

    bool ranFromOther = false;
    std::thread other([&] {
        EXPECT_FALSE(queue.isMainThread());
        queue.runOrAsync([&] { ranFromOther = true; });
    });
    other.join();
    EXPECT_FALSE(ranFromOther) << "from another thread the block waits for the queue";
    queue.runUntilIdle();
    EXPECT_TRUE(ranFromOther);
}

TEST(ManualMainQueue, KeepsEachThreadsPostsInOrder)
{
    ManualMainQueue queue;
    constexpr int kThreads = 4;
    constexpr int kPosts = 500;
    std::vector<std::vector<int>> seen(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kPosts; ++i)
                queue.async([&, t, i] { seen[t].push_back(i); });
        });
    for (auto& thread : threads)
        thread.join();
    queue.runUntilIdle();
    for (int t = 0; t < kThreads; ++t) {
        ASSERT_EQ(seen[t].size(), static_cast<std::size_t>(kPosts));
        for (int i = 0; i < kPosts; ++i)
            ASSERT_EQ(seen[t][i], i);
    }
}

TEST(ManualMainQueue, DestroysQueuedBlocksWithoutRunningThem)
{
    auto owned = std::make_shared<int>(7);
    std::weak_ptr<int> weak = owned;
    bool ran = false;
    {
        ManualMainQueue queue;
        queue.async([owned = std::move(owned), &ran] { ran = true; });
        queue.asyncAfter(queue.now() + 1s, [keep = weak.lock()] {});
    }
    EXPECT_FALSE(ran);
    EXPECT_TRUE(weak.expired());
}

// A queued block may own something whose destructor posts again (a
// subscriber's cleanup, a timer's owner); the queue's destruction must take
// that post too, without running it.
TEST(ManualMainQueue, DestroysBlocksThatBlocksPostWhileBeingDestroyed)
{
    struct PostsOnDestruction {
        ManualMainQueue& queue;
        std::shared_ptr<int> payload;
        ~PostsOnDestruction()
        {
            queue.async([payload = std::move(payload)] { ADD_FAILURE() << "a block ran during destruction"; });
            queue.asyncAfter(queue.now() + 1s, [] { ADD_FAILURE() << "a block ran during destruction"; });
        }
    };
    auto payload = std::make_shared<int>(1);
    std::weak_ptr<int> weak = payload;
    {
        ManualMainQueue queue;
        queue.async([poster = std::make_shared<PostsOnDestruction>(queue, std::move(payload))] {});
        queue.asyncAfter(queue.now() + 1s, [] {});
    }
    EXPECT_TRUE(weak.expired()) << "what a destroyed block posted is destroyed too";
}

// The order of the real queue: one turn runs the blocks posted before it and
// the deadlines due at its start; what they post waits for the next turn, so
// deadlines already due are not held back by a chain of posts.
TEST(ManualMainQueue, RunsWhatBlocksPostAfterTheDeadlinesAlreadyDue)
{
    ManualMainQueue queue;
    std::vector<std::string> order;
    const TimePoint due = queue.now() + 10ms;
    queue.asyncAfter(due, [&] {
        order.push_back("tie-1");
        queue.async([&] { order.push_back("posted-by-tie-1"); });
    });
    queue.asyncAfter(due, [&] { order.push_back("tie-2"); });
    queue.advance(10ms);
    EXPECT_EQ(order, (std::vector<std::string> { "tie-1", "tie-2", "posted-by-tie-1" }));

    order.clear();
    queue.asyncAfter(queue.now(), [&] { order.push_back("due"); });
    queue.async([&] {
        order.push_back("posted");
        queue.async([&] { order.push_back("posted-by-posted"); });
    });
    queue.runUntilIdle();
    EXPECT_EQ(order, (std::vector<std::string> { "posted", "due", "posted-by-posted" }));
}

TEST(ManualMainQueue, NeverMovesTimeBackwards)
{
    ManualMainQueue queue;
    const TimePoint start = queue.now();
    bool ran = false;
    queue.asyncAfter(start, [&] { ran = true; });
    queue.advance(-1s);
    EXPECT_EQ(queue.now(), start);
    EXPECT_TRUE(ran) << "what is due now still runs";
}
