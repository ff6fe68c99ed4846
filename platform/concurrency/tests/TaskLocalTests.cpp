#include "platform/concurrency/BlockingBridge.h"
#include "platform/concurrency/TaskGroup.h"
#include "platform/concurrency/TaskHandle.h"
#include "platform/concurrency/TaskLocal.h"
#include "platform/concurrency/ThreadPool.h"

#include "platform/concurrency/tests/support/ConcurrencyTestSupport.h"

#include <gtest/gtest.h>

#include <string>

using namespace platform::concurrency;
using namespace platform::concurrency::testing;

namespace {

TaskLocal<std::string> userName { "nobody" };
TaskLocal<int> depth { 0 };

Task<std::string> readName() { co_return userName.get(); }

} // namespace

// Where a binding made in a task is seen, and where not.
TEST(TaskLocal, IsInheritedByAwaitedTasksChildrenAndSpawnedTasksButNotDetachedOnes)
{
    enum class Reader { sameTask, awaitedTask, groupChild, spawned, detached };
    struct Case {
        const char* name;
        Reader reader;
        std::string expected;
    };
    const Case cases[] = {
        { "the scope itself", Reader::sameTask, "ada" },
        { "an awaited task", Reader::awaitedTask, "ada" },
        { "a task-group child", Reader::groupChild, "ada" },
        { "an unstructured task", Reader::spawned, "ada" },
        { "a detached task", Reader::detached, "nobody" },
    };
    ThreadPool pool(2);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto read = [reader = c.reader]() -> Task<std::string> {
            switch (reader) {
            case Reader::sameTask:
                co_return userName.get();
            case Reader::awaitedTask:
                co_return co_await readName();
            case Reader::groupChild:
                co_return co_await withTaskGroup<std::string>([](TaskGroup<std::string>& group) -> Task<std::string> {
                    group.addTask(readName);
                    co_return *co_await group.next();
                });
            case Reader::spawned:
                co_return co_await spawn(readName).value();
            case Reader::detached:
                co_return co_await spawnDetached(readName).value();
            }
            co_return "";
        };
        auto seen = runBlocking(pool, [&]() -> Task<std::string> { co_return co_await userName.withValue("ada", read()); });
        EXPECT_EQ(seen, c.expected);
    }
}

TEST(TaskLocal, InnermostBindingWinsAndScopesRestoreTheOuterValue)
{
    ThreadPool pool(2);
    auto seen = runBlocking(pool, []() -> Task<std::vector<int>> {
        std::vector<int> values { depth.get() };
        co_await depth.withValue(1, [&]() -> Task<void> {
            values.push_back(depth.get());
            co_await depth.withValue(2, [&]() -> Task<void> {
                values.push_back(depth.get());
                co_return;
            });
            values.push_back(depth.get());
        });
        values.push_back(depth.get());
        co_return values;
    });
    EXPECT_EQ(seen, (std::vector<int> { 0, 1, 2, 1, 0 }));
}

TEST(TaskLocal, SpawnedTaskKeepsTheValueAfterTheScopeHasEnded)
{
    ThreadPool pool(2);
    AsyncGate gate;
    auto handle = runBlocking(pool, [&]() -> Task<TaskHandle<std::string>> {
        co_return userName.withValue("grace", [&] {
            return spawn([&]() -> Task<std::string> {
                co_await gate.wait();
                co_return userName.get();
            });
        });
    });
    gate.waitForWaiters(1);
    gate.open();
    EXPECT_EQ(runBlocking(pool, [handle] { return awaitValue(handle); }), "grace");
}

TEST(TaskLocal, SynchronousBindingOutsideTasksReachesTasksSpawnedInside)
{
    ThreadPool pool(2);
    auto handle = userName.withValue("linus", [&] { return spawn(pool, readName); });
    EXPECT_EQ(userName.get(), "nobody");
    EXPECT_EQ(runBlocking(pool, [handle] { return awaitValue(handle); }), "linus");
}
