/*
 * Exercises Progress through gtest: fraction arithmetic, completion passing up through parents and
 * grandparents, an overridden addChild, saturation, cancellation and its handlers, observer order
 * and removal, and the same rules under several threads. Death tests at the end depend on the
 * abort messages Progress prints.
 */
#include "platform/progress/Progress.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <limits>
#include <mutex>
#include <thread>
#include <vector>

using platform::progress::Progress;

namespace {

// Grows the total by each child's pending count before adding it, the way a
// group progress with no expected size does.
class GrowingProgress final : public Progress {
public:
    static std::shared_ptr<GrowingProgress> create()
    {
        // The constructor is private, so make_shared cannot reach it; the object still needs a
        // shared_ptr owner because addChild calls weak_from_this.
        return std::shared_ptr<GrowingProgress>(new GrowingProgress);
    }

    void addChild(std::shared_ptr<Progress> child, int64_t pendingUnitCount) override
    {
        {
            // m_lock makes reading and writing the total one step, so two threads adding at once
            // cannot read the same old total and lose an increment; it is released before the base
            // addChild runs.
            std::lock_guard lock(m_lock);
            setTotalUnitCount(totalUnitCount() + pendingUnitCount);
        }
        Progress::addChild(std::move(child), pendingUnitCount);
    }

private:
    GrowingProgress()
        : Progress(0)
    {
    }
    std::mutex m_lock;
};

void joinAll(std::vector<std::thread>& threads)
{
    for (auto& thread : threads)
        thread.join();
}

} // namespace

TEST(Progress, ComputesFractionFromOwnCountAndRunningChildren)
{
    struct Case {
        int64_t total;
        int64_t completed;
        int64_t childCompleted;
        double expected;
    };
    // Parent of 1000 units with a child of 100 units standing for 500 of them.
    Case const cases[] = {
        { 1000, 0, 0, 0.0 }, { 1000, 250, 0, 0.25 }, { 1000, 0, 50, 0.25 }, { 1000, 250, 50, 0.5 },
        { 0, 250, 50, 0.0 }, // no positive total: nothing to be a fraction of
        { -10, 250, 50, 0.0 }, { 1000, 1500, 0, 1.5 }, // not clamped
        { 1000, -250, 0, -0.25 }, // a negative count gives a negative fraction
    };
    // Traced for { 1000, 250, 50, 0.5 }: the child at 50 of 100 is 0.5 of its 500 pending units,
    // 250, plus 250 completed gives 500 / 1000. A total of 0 or -10 gives 0 whatever the counts.
    for (auto const& c : cases) {
        auto parent = Progress::create(c.total);
        auto child = Progress::create(100);
        parent->addChild(child, 500);
        parent->setCompletedUnitCount(c.completed);
        child->setCompletedUnitCount(c.childCompleted);
        EXPECT_DOUBLE_EQ(parent->fractionCompleted(), c.expected)
            << "total " << c.total << " completed " << c.completed << " child " << c.childCompleted;
    }
}

TEST(Progress, FinishedChildAddsItsPendingUnitsAndLeavesTheTree)
{
    auto parent = Progress::create(1000);
    auto child = Progress::create(1000);
    parent->addChild(child, 1000);

    child->setCompletedUnitCount(999);
    EXPECT_EQ(parent->completedUnitCount(), 0);
    // 999 of 1000 is 0.999 of the 1000 pending units; the parent completes nothing until the child
    // finishes.
    EXPECT_DOUBLE_EQ(parent->fractionCompleted(), 0.999);

    // At 1000 the child is finished: its 1000 pending units move into the parent's completed count
    // and its link is removed.
    child->setCompletedUnitCount(1000);
    EXPECT_EQ(parent->completedUnitCount(), 1000);
    EXPECT_TRUE(parent->isFinished());

    // Gone from the tree: later changes of the child no longer move the parent,
    // and it may join another parent.
    child->setCompletedUnitCount(0);
    EXPECT_EQ(parent->completedUnitCount(), 1000);
    EXPECT_DOUBLE_EQ(parent->fractionCompleted(), 1.0);
    auto other = Progress::create(10);
    // The child holds 0 here, so it joins unfinished; reaching 1000 then adds its 10 pending units
    // to the new parent.
    other->addChild(child, 10);
    child->setCompletedUnitCount(1000);
    EXPECT_EQ(other->completedUnitCount(), 10);
}

TEST(Progress, ChildThatIsAlreadyFinishedCountsAtOnce)
{
    auto parent = Progress::create(2000);
    auto child = Progress::create(1000);
    child->setCompletedUnitCount(1000);
    // addChild's own report finds the child finished, so 1000 of 2000 units are completed before
    // any later change.
    parent->addChild(child, 1000);
    EXPECT_EQ(parent->completedUnitCount(), 1000);
    EXPECT_DOUBLE_EQ(parent->fractionCompleted(), 0.5);
}

TEST(Progress, CompletionOfGrandchildrenReachesTheGroup)
{
    // A group sized for four requests around two of them: each request's progress
    // completes through the serving side's object under it.
    auto group = Progress::create(4000);
    std::vector<std::shared_ptr<Progress>> servers;
    for (int index = 0; index < 2; ++index) {
        auto request = Progress::create(1000);
        group->addChild(request, 1000);
        auto server = Progress::create(1000);
        request->addChild(server, 1000);
        servers.push_back(server);
    }
    // 500 of 1000 makes the request 0.5, which is 0.5 x 1000 = 500 of the group's 4000, or 0.125.
    servers[0]->setCompletedUnitCount(500);
    EXPECT_DOUBLE_EQ(group->fractionCompleted(), 0.125);
    // Each finishing server completes its request, which then finishes in the group and adds its
    // 1000 units: 2000 of 4000.
    for (auto const& server : servers)
        server->setCompletedUnitCount(1000);
    EXPECT_EQ(group->completedUnitCount(), 2000);
    EXPECT_DOUBLE_EQ(group->fractionCompleted(), 0.5);
}

TEST(Progress, OverriddenAddChildGrowsTheTotalBeforeTheChildCounts)
{
    auto group = GrowingProgress::create();
    std::vector<std::shared_ptr<Progress>> requests;
    for (int index = 0; index < 3; ++index) {
        auto request = Progress::create(1000);
        group->addChild(request, 1000);
        requests.push_back(request);
    }
    EXPECT_EQ(group->totalUnitCount(), 3000);
    for (auto const& request : requests)
        request->setCompletedUnitCount(1000);
    EXPECT_DOUBLE_EQ(group->fractionCompleted(), 1.0);
    EXPECT_TRUE(group->isFinished());
}

TEST(Progress, CompletedCountSaturatesInsteadOfOverflowing)
{
    auto parent = Progress::create(std::numeric_limits<int64_t>::max());
    parent->setCompletedUnitCount(std::numeric_limits<int64_t>::max() - 5);
    auto child = Progress::create(1);
    // The child stands for 1000 units though only 5 remain below the limit; finishing it must
    // stick at INT64_MAX instead of wrapping negative.
    parent->addChild(child, 1000);
    child->setCompletedUnitCount(1);
    EXPECT_EQ(parent->completedUnitCount(), std::numeric_limits<int64_t>::max());
}

TEST(Progress, CancelReachesChildrenAndGrandchildrenButNotParents)
{
    auto root = Progress::create(1000);
    auto middle = Progress::create(1000);
    auto leaf = Progress::create(1000);
    root->addChild(middle, 1000);
    middle->addChild(leaf, 1000);

    // Cancelling the middle reaches down to the leaf but not up to the root.
    middle->cancel();
    EXPECT_FALSE(root->isCancelled());
    EXPECT_TRUE(middle->isCancelled());
    EXPECT_TRUE(leaf->isCancelled());

    // A child joining a cancelled object is cancelled on arrival.
    auto late = Progress::create(1);
    int lateHandlerRuns = 0;
    late->setCancellationHandler([&] { ++lateHandlerRuns; });
    middle->addChild(late, 1);
    EXPECT_TRUE(late->isCancelled());
    EXPECT_EQ(lateHandlerRuns, 1);
}

TEST(Progress, CancellationHandlerRunsOnceAndAtOnceWhenAlreadyCancelled)
{
    auto progress = Progress::create(1000);
    int runs = 0;
    progress->setCancellationHandler([&] { ++runs; });
    progress->cancel();
    progress->cancel();
    EXPECT_EQ(runs, 1);

    int lateRuns = 0;
    progress->setCancellationHandler([&] { ++lateRuns; });
    // The object is already cancelled, so this handler runs at once and is not kept for the later
    // cancel().
    EXPECT_EQ(lateRuns, 1);
    progress->cancel();
    EXPECT_EQ(lateRuns, 1);
    EXPECT_EQ(runs, 1);
}

TEST(Progress, ReplacedCancellationHandlerNeverRuns)
{
    auto progress = Progress::create(1000);
    int first = 0;
    int second = 0;
    progress->setCancellationHandler([&] { ++first; });
    progress->setCancellationHandler([&] { ++second; });
    progress->cancel();
    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, 1);
}

TEST(Progress, CancellationHandlerRunsOnceWhenManyThreadsCancel)
{
    // Fifty rounds vary the interleaving; odd-numbered threads cancel the parent, even ones the
    // child, and the parent's cancel also reaches the child, yet each handler must run once.
    for (int round = 0; round < 50; ++round) {
        auto parent = Progress::create(1000);
        auto child = Progress::create(1000);
        parent->addChild(child, 1000);
        std::atomic<int> parentRuns = 0;
        std::atomic<int> childRuns = 0;
        parent->setCancellationHandler([&] { ++parentRuns; });
        child->setCancellationHandler([&] { ++childRuns; });
        std::vector<std::thread> threads;
        for (int index = 0; index < 4; ++index)
            threads.emplace_back([&, index] { (index % 2 ? parent : child)->cancel(); });
        joinAll(threads);
        EXPECT_EQ(parentRuns, 1);
        EXPECT_EQ(childRuns, 1);
    }
}

TEST(Progress, ObserversSeeEveryChangeInOrderIncludingChildProgress)
{
    auto parent = Progress::create(1000);
    auto child = Progress::create(10);
    // The child's 10 units stand for all 1000 of the parent's; the link is made before observing,
    // so no report from addChild is seen.
    parent->addChild(child, 1000);

    std::vector<Progress::Snapshot> seen;
    auto observation = parent->observe([&](Progress::Snapshot const& snapshot) { seen.push_back(snapshot); });

    parent->setCompletedUnitCount(0); // no change, no report
    // Traced: 5 of 10 is 0.5 of the 1000 pending, so 0.5; a total of 2000 halves it to 0.25; at 10
    // the child finishes, adding 1000 completed, 0.5 of 2000.
    child->setCompletedUnitCount(5);
    parent->setTotalUnitCount(2000);
    child->setCompletedUnitCount(10);

    ASSERT_EQ(seen.size(), 3u);
    EXPECT_DOUBLE_EQ(seen[0].fractionCompleted, 0.5);
    EXPECT_EQ(seen[1].totalUnitCount, 2000);
    EXPECT_DOUBLE_EQ(seen[1].fractionCompleted, 0.25);
    EXPECT_EQ(seen[2].completedUnitCount, 1000);
    EXPECT_DOUBLE_EQ(seen[2].fractionCompleted, 0.5);
}

TEST(Progress, ReleasedObservationStopsReportsAndMayOutliveTheProgress)
{
    auto progress = Progress::create(1000);
    int calls = 0;
    auto observation = progress->observe([&](auto const&) { ++calls; });
    progress->setCompletedUnitCount(1);
    observation.reset();
    progress->setCompletedUnitCount(2);
    EXPECT_EQ(calls, 1);

    auto outliving = progress->observe([&](auto const&) { ++calls; });
    progress.reset();
    // Releasing it now must be harmless.
    outliving.reset();
}

TEST(Progress, ObserverCanChangeTheProgressAndRemoveItself)
{
    auto progress = Progress::create(1000);
    std::vector<int64_t> seen;
    Progress::Observation observation;
    observation = progress->observe([&](Progress::Snapshot const& snapshot) {
        seen.push_back(snapshot.completedUnitCount);
        if (snapshot.completedUnitCount < 3)
            progress->setCompletedUnitCount(snapshot.completedUnitCount + 1);
        else
            observation.reset();
    });
    // The setter called inside the observer only queues its snapshot; the outer delivery reports
    // 2, then 3, where the observer removes itself, so the change to 10 reaches no one.
    progress->setCompletedUnitCount(1);
    progress->setCompletedUnitCount(10);
    EXPECT_EQ(seen, (std::vector<int64_t> { 1, 2, 3 }));
}

TEST(Progress, ConcurrentChildrenLoseNoUnitsAndLastReportMatchesFinalState)
{
    constexpr int childCount = 64;
    auto parent = Progress::create(childCount * 1000);
    std::mutex seenLock;
    Progress::Snapshot last;
    int reports = 0;
    auto observation = parent->observe([&](Progress::Snapshot const& snapshot) {
        std::lock_guard lock(seenLock);
        last = snapshot;
        ++reports;
    });

    std::vector<std::thread> threads;
    // Four threads each add 16 children standing for 1000 units; every child counts up to its
    // total of 100 and finishes, so the parent must end with 64 x 1000 completed.
    for (int worker = 0; worker < 4; ++worker) {
        threads.emplace_back([&] {
            for (int index = 0; index < childCount / 4; ++index) {
                auto child = Progress::create(100);
                parent->addChild(child, 1000);
                for (int step = 10; step <= 100; step += 10)
                    child->setCompletedUnitCount(step);
            }
        });
    }
    joinAll(threads);

    EXPECT_EQ(parent->completedUnitCount(), childCount * 1000);
    EXPECT_DOUBLE_EQ(parent->fractionCompleted(), 1.0);
    std::lock_guard lock(seenLock);
    EXPECT_GT(reports, 0);
    // Reports come in the order of the changes, so the last one seen is the final state.
    EXPECT_EQ(last.completedUnitCount, childCount * 1000);
    EXPECT_DOUBLE_EQ(last.fractionCompleted, 1.0);
}

TEST(Progress, ConcurrentCountUpdatesAndReadsAreSafe)
{
    auto parent = Progress::create(1000);
    auto child = Progress::create(1000);
    parent->addChild(child, 1000);
    std::atomic<bool> stop = false;
    std::thread reader([&] {
        while (!stop) {
            auto const fraction = parent->fractionCompleted();
            EXPECT_GE(fraction, 0.0);
            EXPECT_LE(fraction, 1.0);
        }
    });
    std::vector<std::thread> writers;
    for (int worker = 0; worker < 2; ++worker) {
        writers.emplace_back([&] {
            // Counts stay below the child's total of 1000, so the child never finishes while the
            // reader runs and the fraction stays within 0 to 1 whatever order the writers' changes
            // land in.
            for (int64_t count = 0; count < 999; ++count)
                child->setCompletedUnitCount(count);
        });
    }
    joinAll(writers);
    child->setCompletedUnitCount(1000);
    stop = true;
    reader.join();
    EXPECT_TRUE(parent->isFinished());
}

using ProgressDeathTest = testing::Test;

TEST_F(ProgressDeathTest, AddingAChildThatHasAParentAborts)
{
    // The threadsafe style re-runs the test binary for each death statement, which suits a process
    // that may have started threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto first = Progress::create(1);
    auto second = Progress::create(1);
    auto child = Progress::create(1);
    first->addChild(child, 1);
    // The expected text matches the message Progress passes to its abort check.
    EXPECT_DEATH(second->addChild(child, 1), "only one parent");
}

TEST_F(ProgressDeathTest, AddingAnAncestorAsAChildAborts)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto root = Progress::create(1);
    auto leaf = Progress::create(1);
    root->addChild(leaf, 1);
    // The leaf's ancestor walk finds root; adding root to itself trips the earlier own-child check
    // instead.
    EXPECT_DEATH(leaf->addChild(root, 1), "cycle");
    EXPECT_DEATH(root->addChild(root, 1), "own child");
}
