/*
 * Checks that PIDObserver publishes the tracked process's pid as the process appears, ends and
 * relaunches. It also checks that the relaunch poll holds the observer only weakly.
 */
#include "BrivelExtension/tracking/PIDObserver.h"

#include "BrivelExtension/tests/TrackingFixture.h"

using namespace BrivelExtension;
using namespace std::chrono_literals;

namespace {

class PIDObserverTest : public tracking::TrackingFixture {
protected:
    std::shared_ptr<PIDObserver> observer = PIDObserver::create(tracking::kSpotlight, 2.0, workspace, queue);
    std::vector<std::optional<pid_t>> published;
    platform::reactive::AnyCancellable watch
        = observer->pidSubject().sink([this](std::optional<pid_t> pid) { published.push_back(pid); });
};

} // namespace

TEST_F(PIDObserverTest, FollowsTheProcessThroughItsEndAndRelaunch)
{
    observer->startObserving();
    // With no process running, startObserving publishes nullopt and does not start polling by
    // itself.
    EXPECT_EQ(published, (std::vector<std::optional<pid_t>> { std::nullopt })) << "absent: nothing changes";
    EXPECT_FALSE(observer->isWaitingForRelaunch());

    launch(500, tracking::kSpotlight);
    observer->startObserving();
    EXPECT_EQ(published.back(), 500);
    EXPECT_EQ(observer->runningApplication()->processIdentifier(), 500);

    quit(500);
    queue.runUntilIdle();
    EXPECT_EQ(published.back(), std::nullopt) << "nothing is followed while it is away";
    EXPECT_EQ(observer->runningApplication(), nullptr);
    EXPECT_TRUE(observer->isWaitingForRelaunch());

    // The count of 3 is nullopt, 500, nullopt, because polls at 2 s and 4 s find nothing. A launch
    // at 4 s is seen only by the poll at 6 s, hence 1999 ms and then 1 ms.
    queue.advance(2s);
    queue.advance(2s);
    EXPECT_EQ(published.size(), 3u) << "the poll finds nothing yet";
    launch(600, tracking::kSpotlight);
    queue.advance(1999ms);
    EXPECT_EQ(published.back(), std::nullopt);
    queue.advance(1ms);
    EXPECT_EQ(published.back(), 600);
    EXPECT_FALSE(observer->isWaitingForRelaunch());
}

TEST_F(PIDObserverTest, ReleasingTheObserverStopsThePoll)
{
    launch(500, tracking::kSpotlight);
    observer->startObserving();
    quit(500);
    queue.runUntilIdle();
    ASSERT_TRUE(observer->isWaitingForRelaunch());
    std::weak_ptr<PIDObserver> weak = observer;
    watch.cancel();
    // With the sink and the fixture's pointer both gone, the expired weak pointer and the idle
    // queue show that the poll neither keeps the observer alive nor keeps running.
    observer.reset();
    EXPECT_TRUE(weak.expired()) << "the poll does not keep the observer";
    queue.advance(10s);
    EXPECT_FALSE(queue.hasWork());
}
