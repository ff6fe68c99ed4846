#include "platform/concurrency/BlockingBridge.h"
#include "platform/concurrency/Sleep.h"
#include "platform/concurrency/ThreadPool.h"
#include "platform/concurrency/ThrowingTaskGroup.h"
#include "platform/foundation/CancellationError.h"

#include "platform/concurrency/tests/support/ConcurrencyTestSupport.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

using namespace platform::concurrency;
using namespace platform::concurrency::testing;

namespace {

struct ChildError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

} // namespace

TEST(ThrowingTaskGroup, RethrowsAChildsErrorWhenItsTurnComesAndGoesOn)
{
    ThreadPool pool(2);
    AsyncGate second;
    std::vector<std::string> seen;
    runBlocking(pool, [&]() -> Task<void> {
        co_await withThrowingTaskGroup<int>([&](ThrowingTaskGroup<int>& group) -> Task<void> {
            group.addTask([]() -> Task<int> {
                throw ChildError("first");
                co_return 0;
            });
            group.addTask([&]() -> Task<int> {
                co_await second.wait();
                co_return 2;
            });
            try {
                co_await group.next();
            } catch (const ChildError& error) {
                seen.push_back(error.what());
            }
            second.open();
            seen.push_back(std::to_string(*co_await group.next()));
        });
    });
    EXPECT_EQ(seen, (std::vector<std::string> { "first", "2" }));
}

TEST(ThrowingTaskGroup, WaitForAllWaitsForEveryChildThenRethrowsTheFirstError)
{
    ThreadPool pool(2);
    std::atomic<int> finished { 0 };
    EXPECT_THROW(runBlocking(pool,
                     [&]() -> Task<void> {
                         co_await withThrowingTaskGroup<void>([&](ThrowingTaskGroup<void>& group) -> Task<void> {
                             group.addTask([&]() -> Task<void> {
                                 ++finished;
                                 throw ChildError("early");
                                 co_return;
                             });
                             group.addTask([&]() -> Task<void> {
                                 co_await sleepFor(std::chrono::milliseconds(50));
                                 ++finished;
                             });
                             co_await group.waitForAll();
                         });
                     }),
        ChildError);
    EXPECT_EQ(finished.load(), 2);
}

TEST(ThrowingTaskGroup, ChildErrorsNobodyTookAreDropped)
{
    ThreadPool pool(2);
    EXPECT_NO_THROW(runBlocking(pool, []() -> Task<void> {
        co_await withThrowingTaskGroup<void>([](ThrowingTaskGroup<void>& group) -> Task<void> {
            group.addTask([]() -> Task<void> {
                throw ChildError("ignored");
                co_return;
            });
            co_return;
        });
    }));
}
