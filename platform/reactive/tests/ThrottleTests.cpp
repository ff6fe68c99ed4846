#include "Recorder.h"

#include "platform/dispatch/manual/ManualMainQueue.h"
#include "platform/reactive/MainQueueScheduler.h"
#include "platform/reactive/Publisher.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

using namespace platform::reactive;
using namespace std::chrono_literals;
using platform::dispatch::ManualMainQueue;

namespace {

// A step of a typing script: wait, then send (or only wait when empty).
struct Step {
    std::chrono::milliseconds after;
    std::string text;
};

class ThrottleTest : public ::testing::Test {
protected:
    std::vector<std::pair<std::string, std::chrono::milliseconds>> run(
        const std::vector<Step>& script, ThrottleKeep keep, std::chrono::milliseconds tail = 1000ms)
    {
        const auto start = queue.now();
        std::vector<std::pair<std::string, std::chrono::milliseconds>> delivered;
        auto watch = subject.throttle(300ms, MainQueueScheduler(queue), keep).sink([&](const std::string& text) {
            EXPECT_TRUE(queue.isMainThread());
            delivered.emplace_back(text, std::chrono::duration_cast<std::chrono::milliseconds>(queue.now() - start));
        });
        for (const Step& step : script) {
            queue.advance(step.after);
            if (!step.text.empty())
                subject.send(step.text);
        }
        queue.advance(tail);
        return delivered;
    }

    ManualMainQueue queue;
    PassthroughSubject<std::string> subject;
};

} // namespace

TEST_F(ThrottleTest, DeliversTheFirstValueAtOnceThenTheLatestOncePerInterval)
{
    const auto delivered = run(
        {
            { 0ms, "p" },
            { 50ms, "ph" },
            { 50ms, "pho" },
            { 250ms, "phot" }, // at 350: in the interval that ends at 600
            { 100ms, "photo" },
            { 700ms, "photos" }, // at 1150: quiet for longer than the interval
        },
        ThrottleKeep::latest);
    using D = std::vector<std::pair<std::string, std::chrono::milliseconds>>;
    EXPECT_EQ(delivered, (D { { "p", 0ms }, { "pho", 300ms }, { "photo", 600ms }, { "photos", 1150ms } }));
}

TEST_F(ThrottleTest, KeepsTheFirstValueOfAnIntervalWhenAskedTo)
{
    const auto delivered = run({ { 0ms, "a" }, { 10ms, "b" }, { 10ms, "c" } }, ThrottleKeep::first);
    using D = std::vector<std::pair<std::string, std::chrono::milliseconds>>;
    EXPECT_EQ(delivered, (D { { "a", 0ms }, { "b", 300ms } }));
}

TEST_F(ThrottleTest, DeliversAlwaysThroughTheQueueNeverInsideSend)
{
    std::vector<std::string> delivered;
    auto watch = subject.throttle(300ms, MainQueueScheduler(queue), ThrottleKeep::latest)
                     .sink([&](const std::string& text) { delivered.push_back(text); });
    subject.send("x");
    EXPECT_TRUE(delivered.empty());
    queue.runUntilIdle();
    EXPECT_EQ(delivered, (std::vector<std::string> { "x" }));
}

TEST_F(ThrottleTest, DeliversAWaitingValueBeforeTheCompletionAndNothingAfterACancel)
{
    Recording<std::string, Never> recording;
    auto watch = recordInto(subject.throttle(300ms, MainQueueScheduler(queue), ThrottleKeep::latest), recording);
    subject.send("a");
    queue.runUntilIdle();
    subject.send("b");
    subject.send(Completion<Never>::finished());
    queue.advance(300ms);
    EXPECT_EQ(recording.values, (std::vector<std::string> { "a", "b" }));
    EXPECT_EQ(recording.finished, 1);

    PassthroughSubject<std::string> other;
    Recording<std::string, Never> cancelled;
    auto cancelledWatch = recordInto(other.throttle(300ms, MainQueueScheduler(queue), ThrottleKeep::latest), cancelled);
    other.send("waits");
    cancelledWatch.cancel();
    queue.advance(1s);
    EXPECT_TRUE(cancelled.values.empty());
}
