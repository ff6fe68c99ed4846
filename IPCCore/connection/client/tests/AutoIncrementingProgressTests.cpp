/*
 * Checks the progress group's total unit count: it grows by each child's pending units when
 * auto-incrementing, stays fixed otherwise, loses no units to concurrent additions and stops at
 * the largest 64-bit count.
 */
#include "IPCCore/connection/client/AutoIncrementingProgress.h"

#include <gtest/gtest.h>

#include <limits>
#include <thread>
#include <vector>

using namespace IPCCore;
using platform::progress::Progress;
using AutoIncrements = AutoIncrementingProgress::AutoIncrements;

namespace {

TEST(AutoIncrementingProgress, GrowsItsTotalBeforeTheChildCounts)
{
    auto group = AutoIncrementingProgress::create(AutoIncrements::yes);
    EXPECT_EQ(group->totalUnitCount(), 0);
    auto first = Progress::create(1000);
    group->addChild(first, 1000);
    group->addChild(Progress::create(1000), 1000);
    // Two children of 1000 pending units each grow the total from 0 to 2000.
    EXPECT_EQ(group->totalUnitCount(), 2000);

    first->setCompletedUnitCount(1000);
    // The first child's 1000 units are half of the group's 2000.
    EXPECT_DOUBLE_EQ(group->fractionCompleted(), 0.5);
}

TEST(AutoIncrementingProgress, KeepsItsTotalWhenItDoesNotAutoIncrement)
{
    auto group = AutoIncrementingProgress::create(AutoIncrements::no, 4000);
    auto child = Progress::create(1000);
    group->addChild(child, 1000);
    EXPECT_EQ(group->totalUnitCount(), 4000);
    child->setCompletedUnitCount(1000);
    // The completed child's 1000 units are a quarter of the fixed 4000.
    EXPECT_DOUBLE_EQ(group->fractionCompleted(), 0.25);
}

TEST(AutoIncrementingProgress, LosesNoUnitsToConcurrentAdditions)
{
    auto group = AutoIncrementingProgress::create(AutoIncrements::yes);
    std::vector<std::thread> threads;
    for (int thread = 0; thread < 4; ++thread) {
        threads.emplace_back([group] {
            for (int child = 0; child < 250; ++child)
                group->addChild(Progress::create(1000), 1000);
        });
    }
    for (auto& thread : threads)
        thread.join();
    // 4 threads × 250 children × 1000 units; a lost update would leave the total short of
    // 1,000,000.
    EXPECT_EQ(group->totalUnitCount(), 1'000'000);
}

TEST(AutoIncrementingProgress, StopsGrowingAtTheLargestCount)
{
    auto group = AutoIncrementingProgress::create(AutoIncrements::yes, std::numeric_limits<std::int64_t>::max() - 10);
    group->addChild(Progress::create(1000), 1000);
    // Adding 1000 to max − 10 would overflow, so the total is expected to stop at the maximum.
    EXPECT_EQ(group->totalUnitCount(), std::numeric_limits<std::int64_t>::max());
}

} // namespace
