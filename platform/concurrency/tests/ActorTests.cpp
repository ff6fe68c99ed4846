/*
 * Checks that an Actor runs the bodies passed to its run one at a time, loses no change to its
 * state, rethrows a body's error in the awaiting task while staying usable, and runs each body as
 * part of the calling task, where task-local values bound by the caller are visible. Each test
 * drives its tasks through runBlocking on a pool of its own.
 */
#include "platform/concurrency/Actor.h"
#include "platform/concurrency/BlockingBridge.h"
#include "platform/concurrency/CurrentTask.h"
#include "platform/concurrency/TaskGroup.h"
#include "platform/concurrency/TaskLocal.h"
#include "platform/concurrency/ThreadPool.h"

#include "platform/concurrency/tests/support/ConcurrencyTestSupport.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

using namespace platform::concurrency;
using namespace platform::concurrency::testing;

namespace {

// Defaults to 0; the last test binds 9 around one actor call and expects the body to read 9.
TaskLocal<int> requestID { 0 };

struct Ledger {
    long balance = 0;
    // Number of bodies inside at this moment; it can only exceed 1 if two bodies overlap.
    int inside = 0;
    // Counts each entry that found another body already inside.
    int overlaps = 0;
};

} // namespace

TEST(Actor, RunsOneBodyAtATimeAndLosesNoChange)
{
    ThreadPool pool(4);
    Actor<Ledger> ledger(pool);
    runBlocking(pool, [&]() -> Task<void> {
        // The group waits for all eight children before the first runBlocking returns.
        co_await withTaskGroup<void>([&](TaskGroup<void>& group) -> Task<void> {
            for (int task = 0; task < 8; ++task)
                group.addTask([&]() -> Task<void> {
                    for (int i = 0; i < 200; ++i)
                        co_await ledger.run([](Ledger& state) {
                            if (++state.inside > 1)
                                ++state.overlaps;
                            state.balance += 1;
                            --state.inside;
                        });
                });
            co_return;
        });
    });
    // A second call on the actor, made after every increment has finished, reads the totals.
    auto [balance, overlaps] = runBlocking(pool, [&]() -> Task<std::pair<long, int>> {
        co_return co_await ledger.run([](Ledger& state) { return std::pair { state.balance, state.overlaps }; });
    });
    // 8 tasks times 200 calls each gives 1600; any lost update would leave fewer.
    EXPECT_EQ(balance, 8 * 200);
    EXPECT_EQ(overlaps, 0);
}

TEST(Actor, RethrowsABodysErrorInTheCallerAndKeepsWorking)
{
    ThreadPool pool(2);
    // Starts at 1, so the 2 expected after the throwing body shows the state survived the error.
    Actor<int> counter(pool, 1);
    EXPECT_THROW(runBlocking(pool,
                     [&]() -> Task<void> {
                         co_await counter.run([](int&) { throw std::invalid_argument("no"); });
                     }),
        std::invalid_argument);
    EXPECT_EQ(runBlocking(pool, [&]() -> Task<int> { co_return co_await counter.run([](int& value) { return ++value; }); }),
        2);
}

TEST(Actor, BodyRunsAsPartOfTheCallingTask)
{
    ThreadPool pool(2);
    Actor<std::vector<int>> seen(pool);
    auto ids = runBlocking(pool, [&]() -> Task<std::vector<int>> {
        co_await requestID.withValue(9, [&]() -> Task<void> {
            co_await seen.run([](std::vector<int>& list) { list.push_back(requestID.get()); });
        });
        co_return co_await seen.run([](std::vector<int>& list) { return list; });
    });
    // Only the call made inside withValue pushes an ID; the second body returns a copy of the
    // list.
    EXPECT_EQ(ids, (std::vector<int> { 9 }));
}
