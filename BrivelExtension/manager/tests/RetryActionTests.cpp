#include "BrivelExtension/manager/RetryAction.h"

#include "platform/dispatch/manual/ManualMainQueue.h"

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <vector>

using namespace std::chrono_literals;
using BrivelExtension::RetryAction;
using platform::dispatch::ManualMainQueue;

namespace {

struct Attempts {
    ManualMainQueue queue;
    std::vector<std::chrono::nanoseconds> times;
    int failuresLeft = 0;

    std::shared_ptr<RetryAction> make(int maxAttempts = 5)
    {
        const auto start = queue.now();
        return RetryAction::create(maxAttempts, 100ms, queue, [this, start] {
            times.push_back(queue.now() - start);
            if (failuresLeft-- > 0)
                throw std::runtime_error("no window yet");
        });
    }
};

} // namespace

TEST(RetryAction, RunsTheFirstAttemptOnALaterTurnAndRepeatsFailuresAtTheInterval)
{
    struct Case {
        int failures;
        std::vector<std::chrono::nanoseconds> times;
        int repetitions;
    };
    const Case cases[] = {
        { 0, { 0ms }, 0 },
        { 2, { 0ms, 100ms, 200ms }, 2 },
        // One attempt and five repetitions, then it gives up.
        { 100, { 0ms, 100ms, 200ms, 300ms, 400ms, 500ms }, 5 },
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.failures);
        Attempts attempts;
        attempts.failuresLeft = entry.failures;
        auto retry = attempts.make();
        retry->start();
        EXPECT_TRUE(attempts.times.empty());
        attempts.queue.advance(10s);
        EXPECT_EQ(attempts.times, entry.times);
        EXPECT_EQ(retry->attemptsCounter(), entry.repetitions);
        EXPECT_FALSE(attempts.queue.hasWork());
    }
}

TEST(RetryAction, StopsOnceReleasedWhetherStartedOrWaitingToRepeat)
{
    Attempts attempts;
    attempts.failuresLeft = 100;
    auto retry = attempts.make();
    retry->start();
    retry.reset();
    attempts.queue.advance(10s);
    EXPECT_TRUE(attempts.times.empty());

    retry = attempts.make();
    retry->start();
    attempts.queue.advance(150ms);
    EXPECT_EQ(attempts.times.size(), 2u);
    retry.reset();
    attempts.queue.advance(10s);
    EXPECT_EQ(attempts.times.size(), 2u);
}
