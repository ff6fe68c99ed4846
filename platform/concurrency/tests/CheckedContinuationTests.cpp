#include "platform/concurrency/BlockingBridge.h"
#include "platform/concurrency/CheckedContinuation.h"
#include "platform/concurrency/TaskHandle.h"
#include "platform/concurrency/ThreadPool.h"

#include "platform/concurrency/tests/support/ConcurrencyTestSupport.h"

#include <gtest/gtest.h>

#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>

using namespace platform::concurrency;
using namespace platform::concurrency::testing;

TEST(CheckedContinuation, ResumesOnThePoolNotOnTheResumingThread)
{
    ThreadPool pool(2);
    std::optional<CheckedContinuation<int>> stored;
    Signal suspended;
    auto handle = spawn(pool, [&]() -> Task<std::pair<int, std::thread::id>> {
        int value = co_await withCheckedThrowingContinuation<int>("wait()", [&](CheckedContinuation<int> c) {
            stored.emplace(std::move(c));
            suspended.set();
        });
        co_return std::pair { value, std::this_thread::get_id() };
    });
    ASSERT_TRUE(suspended.waitFor(kGenerousTimeout));
    std::thread::id resumer;
    std::thread foreign([&] {
        resumer = std::this_thread::get_id();
        stored->resume(7);
    });
    foreign.join();
    auto [value, thread] = runBlocking(pool, [handle] { return awaitValue(handle); });
    EXPECT_EQ(value, 7);
    EXPECT_NE(thread, resumer);
}

// Regression guard: a resumption made under the resumer's lock must not run
// the task inline, or a task that takes the same lock would deadlock.
TEST(CheckedContinuation, ResumingUnderALockDoesNotRunTheTaskInline)
{
    ThreadPool pool(2);
    std::mutex transportLock;
    std::optional<CheckedContinuation<void>> stored;
    Signal suspended;
    auto handle = spawn(pool, [&]() -> Task<void> {
        co_await withCheckedThrowingContinuation<void>("reply()", [&](CheckedContinuation<void> c) {
            stored.emplace(std::move(c));
            suspended.set();
        });
        std::lock_guard lock(transportLock);
    });
    ASSERT_TRUE(suspended.waitFor(kGenerousTimeout));
    {
        std::lock_guard lock(transportLock);
        stored->resume();
    }
    runBlocking(pool, [handle] { return awaitValue(handle); });
}

TEST(CheckedContinuation, TakesTheFirstOfSeveralResumptionsAndIgnoresTheRest)
{
    struct Case {
        const char* name;
        bool firstThrows;
        bool resumeInsideBody;
    };
    const Case cases[] = {
        { "value then error, inside the body", false, true },
        { "error then value, inside the body", true, true },
        { "value then error, after suspending", false, false },
        { "error then value, after suspending", true, false },
    };
    ThreadPool pool(2);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto resumeTwice = [&c](const CheckedContinuation<int>& continuation) {
            if (c.firstThrows) {
                continuation.resumeThrowing(std::runtime_error("first"));
                continuation.resume(2);
            } else {
                continuation.resume(1);
                continuation.resumeThrowing(std::runtime_error("second"));
            }
        };
        std::optional<CheckedContinuation<int>> stored;
        Signal suspended;
        auto handle = spawn(pool, [&]() -> Task<int> {
            co_return co_await withCheckedThrowingContinuation<int>("twice()", [&](CheckedContinuation<int> cont) {
                if (c.resumeInsideBody)
                    resumeTwice(cont);
                else
                    stored.emplace(std::move(cont));
                suspended.set();
            });
        });
        ASSERT_TRUE(suspended.waitFor(kGenerousTimeout));
        if (!c.resumeInsideBody)
            resumeTwice(*stored);
        auto result = runBlocking(pool, [handle]() -> Task<Result<int>> { co_return co_await handle.result(); });
        if (c.firstThrows)
            EXPECT_THROW(result.value(), std::runtime_error);
        else
            EXPECT_EQ(result.value(), 1);
    }
}

TEST(CheckedContinuation, BodyErrorResumesTheTaskWithItUnlessAlreadyResumed)
{
    ThreadPool pool(2);
    auto thrown = runBlocking(pool, []() -> Task<Result<int>> {
        co_return co_await spawn([]() -> Task<int> {
            co_return co_await withCheckedThrowingContinuation<int>(
                "body()", [](CheckedContinuation<int>) { throw std::logic_error("body failed"); });
        }).result();
    });
    EXPECT_THROW(thrown.value(), std::logic_error);

    auto resumedThenThrown = runBlocking(pool, []() -> Task<int> {
        co_return co_await withCheckedThrowingContinuation<int>("body()", [](CheckedContinuation<int> c) {
            c.resume(5);
            throw std::logic_error("late");
        });
    });
    EXPECT_EQ(resumedThenThrown, 5);
}
