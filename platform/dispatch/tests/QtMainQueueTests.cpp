#include "platform/dispatch/qt/QtMainQueue.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using platform::dispatch::Clock;
using platform::dispatch::QtMainQueue;
using platform::dispatch::TimePoint;
using platform::dispatch::Timer;

namespace {

QCoreApplication& application()
{
    static int argc = 1;
    static char name[] = "platform-dispatch-qt-tests";
    static char* argv[] = { name, nullptr };
    static QCoreApplication app(argc, argv);
    return app;
}

// Pumps the event loop until `done` or a generous deadline.
bool pumpUntil(const std::function<bool()>& done, std::chrono::seconds limit = 20s)
{
    const auto deadline = Clock::now() + limit;
    while (!done()) {
        if (Clock::now() > deadline)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

// The application object must exist before the queue.
struct WithApplication {
    WithApplication() { application(); }
};

class QtMainQueueTest : public ::testing::Test, private WithApplication {
protected:
    QtMainQueue queue;
};

} // namespace

TEST_F(QtMainQueueTest, PostsFromOtherThreadsArriveInOrderOnTheMainThread)
{
    constexpr int kThreads = 4;
    constexpr int kPosts = 2000;
    const auto mainThread = std::this_thread::get_id();
    std::vector<std::vector<int>> seen(kThreads);
    std::atomic<int> offMain { 0 };
    std::atomic<int> total { 0 };
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kPosts; ++i)
                queue.async([&, t, i] {
                    if (std::this_thread::get_id() != mainThread)
                        ++offMain;
                    seen[t].push_back(i);
                    ++total;
                });
        });
    const bool arrived = pumpUntil([&] { return total.load() == kThreads * kPosts; });
    for (auto& thread : threads)
        thread.join();
    ASSERT_TRUE(arrived);
    EXPECT_EQ(offMain.load(), 0);
    for (int t = 0; t < kThreads; ++t)
        for (int i = 0; i < kPosts; ++i)
            ASSERT_EQ(seen[t][i], i);
}

TEST_F(QtMainQueueTest, RunsADeadlineNotBeforeItAndBlocksOfEqualDeadlineInPostingOrder)
{
    const TimePoint deadline = queue.now() + 30ms;
    std::vector<int> order;
    TimePoint ranAt {};
    std::thread([&] {
        queue.asyncAfter(deadline, [&] {
            ranAt = Clock::now();
            order.push_back(1);
        });
        queue.asyncAfter(deadline, [&] { order.push_back(2); });
    }).join();
    queue.asyncAfter(deadline - 20ms, [&] { order.push_back(0); });
    ASSERT_TRUE(pumpUntil([&] { return order.size() == 3; }));
    EXPECT_GE(ranAt, deadline);
    EXPECT_EQ(order, (std::vector<int> { 0, 1, 2 }));
}

TEST_F(QtMainQueueTest, RunOrAsyncRunsInlineOnlyOnTheMainThread)
{
    bool inlineRan = false;
    queue.runOrAsync([&] { inlineRan = true; });
    EXPECT_TRUE(inlineRan);

    std::atomic<bool> postedRan { false };
    std::thread([&] { queue.runOrAsync([&] { postedRan = true; }); }).join();
    EXPECT_FALSE(postedRan.load());
    EXPECT_TRUE(pumpUntil([&] { return postedRan.load(); }));
}

TEST_F(QtMainQueueTest, RepeatingTimerFiresUntilInvalidated)
{
    int fires = 0;
    Timer timer = queue.scheduleRepeatingTimer(5ms, [&] {
        if (++fires == 3)
            timer.invalidate();
    });
    ASSERT_TRUE(pumpUntil([&] { return fires == 3; }));
    const auto settle = Clock::now() + 50ms;
    pumpUntil([&] { return Clock::now() > settle; });
    EXPECT_EQ(fires, 3);
}

TEST(QtMainQueue, DestroysPendingWorkAndWhatItsDestructorsPostWithoutRunningIt)
{
    application();
    struct PostsOnDestruction {
        QtMainQueue& queue;
        std::shared_ptr<int> payload;
        ~PostsOnDestruction()
        {
            queue.async([payload = std::move(payload)] { ADD_FAILURE() << "a block ran during destruction"; });
            queue.asyncAfter(queue.now() + 1h, [] { ADD_FAILURE() << "a block ran during destruction"; });
        }
    };
    auto payload = std::make_shared<int>(1);
    std::weak_ptr<int> weak = payload;
    {
        QtMainQueue queue;
        queue.async([poster = std::make_shared<PostsOnDestruction>(queue, std::move(payload))] {});
        queue.asyncAfter(queue.now() + 1h, [] {});
    }
    EXPECT_TRUE(weak.expired());
    // The wake events posted for the destroyed queue went with it.
    QCoreApplication::processEvents();
}

// A block that spins a nested event loop (a modal dialog, a menu) lets the
// queue take turns inside it; a deadline armed in such a turn must survive
// the end of the outer turn.
TEST_F(QtMainQueueTest, KeepsADeadlineArmedInsideANestedEventLoop)
{
    bool fired = false;
    queue.async([&] {
        queue.asyncAfter(queue.now() + 20ms, [&] { fired = true; });
        QCoreApplication::processEvents();
    });
    EXPECT_TRUE(pumpUntil([&] { return fired; }, 3s));
}

// The order the manual queue reproduces: one turn runs the blocks posted
// before it and the deadlines due at its start; what they post waits for the
// next turn.
TEST_F(QtMainQueueTest, RunsWhatBlocksPostAfterTheDeadlinesAlreadyDue)
{
    std::vector<std::string> order;
    const TimePoint due = queue.now() - 1ms;
    queue.asyncAfter(due, [&] {
        order.push_back("tie-1");
        queue.async([&] { order.push_back("posted-by-tie-1"); });
    });
    queue.asyncAfter(due, [&] { order.push_back("tie-2"); });
    queue.async([&] {
        order.push_back("posted");
        queue.async([&] { order.push_back("posted-by-posted"); });
    });
    ASSERT_TRUE(pumpUntil([&] { return order.size() == 5; }));
    EXPECT_EQ(order, (std::vector<std::string> { "posted", "tie-1", "tie-2", "posted-by-posted", "posted-by-tie-1" }));
}

// A library's first call may come on any thread: the queue it makes there
// still runs its blocks, deadlines included, on the application's thread.
TEST(QtMainQueue, MadeOnAnotherThreadRunsEverythingOnTheApplicationThread)
{
    application();
    const auto mainThread = std::this_thread::get_id();
    std::unique_ptr<QtMainQueue> queue;
    bool madeOnMainThread = true;
    std::vector<std::string> order; // main thread only
    std::thread([&] {
        queue = std::make_unique<QtMainQueue>();
        madeOnMainThread = queue->isMainThread();
        queue->asyncAfter(queue->now() + 20ms, [&] {
            EXPECT_EQ(std::this_thread::get_id(), mainThread);
            order.push_back("deadline");
        });
        queue->async([&] {
            EXPECT_EQ(std::this_thread::get_id(), mainThread);
            order.push_back("posted");
        });
    }).join();
    EXPECT_FALSE(madeOnMainThread);
    EXPECT_TRUE(queue->isMainThread());
    ASSERT_TRUE(pumpUntil([&] { return order.size() == 2; }, 5s));
    EXPECT_EQ(order, (std::vector<std::string> { "posted", "deadline" }));
    queue->runOrAsync([&] { order.push_back("at once"); });
    EXPECT_EQ(order.back(), "at once");
}
