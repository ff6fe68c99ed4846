#include "platform/dispatch/manual/ManualMainQueue.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <vector>

using namespace std::chrono_literals;
using platform::dispatch::Duration;
using platform::dispatch::ManualMainQueue;
using platform::dispatch::TimePoint;
using platform::dispatch::Timer;

TEST(Timer, FiresEveryIntervalUntilInvalidated)
{
    ManualMainQueue queue;
    const TimePoint start = queue.now();
    std::vector<Duration> fires;
    Timer timer = queue.scheduleRepeatingTimer(2s, [&] { fires.push_back(queue.now() - start); });
    EXPECT_TRUE(timer.isValid());
    queue.advance(1s);
    EXPECT_TRUE(fires.empty()) << "the first fire comes one interval after scheduling";
    queue.advance(6s);
    EXPECT_EQ(fires, (std::vector<Duration> { 2s, 4s, 6s }));

    timer.invalidate();
    EXPECT_FALSE(timer.isValid());
    queue.advance(10s);
    EXPECT_EQ(fires.size(), 3u);
}

TEST(Timer, StopsWhenInvalidatedFromItsOwnBlockOrWhenItsOwnerGoes)
{
    ManualMainQueue queue;
    int selfStopping = 0;
    Timer first;
    first = queue.scheduleRepeatingTimer(1s, [&] {
        if (++selfStopping == 2)
            first.invalidate();
    });
    int dropped = 0;
    {
        Timer second = queue.scheduleRepeatingTimer(1s, [&] { ++dropped; });
        queue.advance(1s);
    }
    queue.advance(10s);
    EXPECT_EQ(selfStopping, 2);
    EXPECT_EQ(dropped, 1);
    EXPECT_FALSE(queue.hasWork()) << "an invalidated timer leaves nothing queued after its would-be fire";
}

TEST(Timer, ReleasesItsBlockOnInvalidation)
{
    ManualMainQueue queue;
    auto target = std::make_shared<int>(0);
    std::weak_ptr<int> weak = target;
    Timer timer = queue.scheduleRepeatingTimer(2s, [target = std::move(target)] { ++*target; });
    queue.advance(2s);
    EXPECT_FALSE(weak.expired());
    timer.invalidate();
    EXPECT_TRUE(weak.expired()) << "invalidated on the main thread outside a fire: released at once";
}

TEST(Timer, InvalidatedFromAnotherThreadDoesNotFireAgain)
{
    ManualMainQueue queue;
    int fires = 0;
    Timer timer = queue.scheduleRepeatingTimer(1s, [&] { ++fires; });
    queue.advance(1s);
    std::thread([&] { timer.invalidate(); }).join();
    queue.advance(5s);
    EXPECT_EQ(fires, 1);
}
