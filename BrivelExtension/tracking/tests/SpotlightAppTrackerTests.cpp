/*
 * Drives SpotlightAppTracker against fake accessibility and workspace desktops. Focus changes of
 * the tracked process publish only while trusted, and status notifications never pile up
 * observers. Relaunches are followed through the poll, vanished processes are skipped, a refused
 * subscription ends the stream for every subscriber, and real session notifications land on the
 * main queue. start records each published pid and whether and how the stream ended.
 */
#include "BrivelExtension/tracking/SpotlightAppTracker.h"

#include "BrivelExtension/tests/TrackingFixture.h"

#include <atomic>
#include <cstdlib>
#include <thread>

using namespace BrivelExtension;
using namespace platform::reactive;
using namespace std::chrono_literals;

namespace {

class SpotlightAppTrackerTest : public tracking::TrackingFixture {
protected:
    void start()
    {
        tracker
            = SpotlightAppTracker::create(PIDObserver::create(tracking::kSpotlight, 2.0, workspace, queue),
                accessibility, workspace, queue, statusNotifications.eraseToAnyPublisher());
        watch = AnyPublisher<SpotlightAppTracker::Output, SpotlightAppTracker::Failure>(tracker).sink(
            [this](const Completion<SpotlightAppTracker::Failure>& completion) {
                // ended holds the failure, or nullopt for a normal finish. hasEnded tells either
                // of those apart from no completion at all.
                ended = completion.isFinished() ? std::nullopt : std::optional(completion.error());
                hasEnded = true;
            },
            [this](const SpotlightAppTracker::Output& application) {
                published.push_back(application->processIdentifier());
            });
    }

    std::shared_ptr<SpotlightAppTracker> tracker;
    AnyCancellable watch;
    std::vector<pid_t> published;
    bool hasEnded = false;
    std::optional<SpotlightAppTracker::Failure> ended;
};

} // namespace

TEST_F(SpotlightAppTrackerTest, OpeningSpotlightsWindowPublishesSpotlightWhileTrusted)
{
    auto window = launch(500, tracking::kSpotlight);
    auto other = launch(501, "com.example.other");
    start();
    accessibilityDesktop->focusWindow(window);
    // Focusing another process and moving the window are not focused-window changes of 500, so
    // only the first event publishes.
    accessibilityDesktop->focusWindow(other);
    accessibilityDesktop->moveWindow(window, { 1, 1 });
    queue.runUntilIdle();
    EXPECT_EQ(published, std::vector<pid_t> { 500 });
    EXPECT_FALSE(hasEnded);
}

TEST_F(SpotlightAppTrackerTest, TrustGrantedLaterTakesEffectOnTheStatusNotification)
{
    auto window = launch(500, tracking::kSpotlight);
    accessibilityDesktop->setTrusted(false);
    start();
    // Trust is read only at creation and on status notifications, so this focus change publishes
    // nothing.
    accessibilityDesktop->setTrusted(true); // granted, not yet announced
    accessibilityDesktop->focusWindow(window);
    queue.runUntilIdle();
    EXPECT_TRUE(published.empty());

    postStatusNotification();
    accessibilityDesktop->focusWindow(window);
    queue.runUntilIdle();
    EXPECT_EQ(published, std::vector<pid_t> { 500 });
}

// Guards against an observation added per status notification: any local
// process can post one, and each used to add an observer of Spotlight that
// was never released and published every change once more.
TEST_F(SpotlightAppTrackerTest, RepeatedStatusNotificationsKeepOneObservation)
{
    auto window = launch(500, tracking::kSpotlight);
    start();
    // Each notification rebuilds the observation, but the old one is released first, so exactly
    // one registration remains.
    for (int i = 0; i < 100; ++i)
        postStatusNotification();
    EXPECT_EQ(accessibilityDesktop->registrationCount(), 1u);
    accessibilityDesktop->focusWindow(window);
    queue.runUntilIdle();
    EXPECT_EQ(published, std::vector<pid_t> { 500 });
}

TEST_F(SpotlightAppTrackerTest, ARelaunchedSpotlightIsFollowedWithinThePoll)
{
    launch(500, tracking::kSpotlight);
    start();
    quit(500);
    queue.runUntilIdle();
    // The pid is nullopt here, so follow returns before registering anything.
    postStatusNotification(); // in the gap: nothing to observe, nothing fails
    EXPECT_FALSE(hasEnded);
    EXPECT_EQ(accessibilityDesktop->registrationCount(), 0u);

    auto window = launch(600, tracking::kSpotlight);
    // One 2 s poll step is enough to find pid 600.
    queue.advance(2s);
    accessibilityDesktop->focusWindow(window);
    queue.runUntilIdle();
    EXPECT_EQ(published, std::vector<pid_t> { 600 });
}

TEST_F(SpotlightAppTrackerTest, SpotlightLaunchedAfterStartIsFound)
{
    start();
    auto window = launch(500, tracking::kSpotlight);
    queue.advance(2s);
    accessibilityDesktop->focusWindow(window);
    queue.runUntilIdle();
    EXPECT_EQ(published, std::vector<pid_t> { 500 });
}

// Guards against a process that is gone between a notification and its
// look-up ending Spotlight tracking for the rest of the program's life.
TEST_F(SpotlightAppTrackerTest, AProcessGoneDuringSetUpOrLookUpIsSkippedAndTrackingGoesOn)
{
    auto window = launch(500, tracking::kSpotlight);
    start();

    // Its notification is on the queue when it ends: the look-up finds nothing.
    accessibilityDesktop->focusWindow(window);
    // The focus event is still queued when 500 ends, so its lookup finds nothing and fails
    // transiently.
    quit(500);
    queue.runUntilIdle();
    EXPECT_TRUE(published.empty());
    EXPECT_FALSE(hasEnded);

    // It ends during set-up: the pid is still the latest when a status
    // notification makes the observation again.
    auto second = launch(600, tracking::kSpotlight);
    queue.advance(2s);
    quit(600);
    // follow runs for 600 after it is gone, so setting up fails transiently instead of ending the
    // stream.
    postStatusNotification(); // before the end reaches the observer
    EXPECT_FALSE(hasEnded);
    queue.runUntilIdle();

    auto third = launch(700, tracking::kSpotlight);
    queue.advance(2s);
    accessibilityDesktop->focusWindow(third);
    queue.runUntilIdle();
    // 500 and 600 were skipped without ending the stream, so only 700 is published.
    EXPECT_EQ(published, std::vector<pid_t> { 700 });
    EXPECT_FALSE(hasEnded);
    (void)second;
}

TEST_F(SpotlightAppTrackerTest, ARefusedSubscriptionEndsTheStreamForEveryone)
{
    struct Case {
        const char* name;
        std::function<void()> refuse;
        const char* expected;
    };
    const Case cases[] = {
        { "registration refused",
            [this] {
                accessibilityDesktop->failRegistration(
                    "AXFocusedWindowChanged", AXError::notificationUnsupported);
            },
            "axSubscriptionFailed(misconfiguredNotificationSubscription(AXError.NotificationUnsupported))" },
        { "observer refused", [this] { accessibilityDesktop->failObserverCreation(500, AXError::failure); },
            "axSubscriptionFailed(axObserverCreationFailed(AXError.Failure))" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The refusal is armed before start, so create's first follow fails and the completion
        // arrives before start returns.
        c.refuse();
        launch(500, tracking::kSpotlight);
        start();
        ASSERT_TRUE(hasEnded);
        ASSERT_TRUE(ended);
        EXPECT_EQ(std::string(ended->what()), c.expected);

        bool lateGotIt = false;
        // A subscriber added after the end receives the failure right away.
        auto late = AnyPublisher<SpotlightAppTracker::Output, SpotlightAppTracker::Failure>(tracker).sink(
            [&](const auto& completion) { lateGotIt = !completion.isFinished(); }, [](const auto&) {});
        EXPECT_TRUE(lateGotIt);

        quit(500);
        queue.runUntilIdle();
        // Passing success for both refusals and clearing the recorded end prepares the next case.
        accessibilityDesktop->failRegistration("AXFocusedWindowChanged", AXError::success);
        accessibilityDesktop->failObserverCreation(500, AXError::success);
        hasEnded = false;
        ended.reset();
    }
}

TEST_F(SpotlightAppTrackerTest, AnAlreadyRegisteredAnswerCountsAsSuccess)
{
    accessibilityDesktop->failRegistration("AXFocusedWindowChanged", AXError::notificationAlreadyRegistered);
    launch(500, tracking::kSpotlight);
    start();
    queue.runUntilIdle();
    EXPECT_FALSE(hasEnded);
}

TEST_F(SpotlightAppTrackerTest, StatusNotificationsOfTheSessionArriveOnTheMainQueue)
{
    // Needs a real session bus, so the test is skipped when none is set.
    if (!std::getenv("DBUS_SESSION_BUS_ADDRESS"))
        GTEST_SKIP() << "needs a session bus: run under dbus-run-session";
    auto center = platform::notifications::DistributedNotificationCenter::create();
    ASSERT_TRUE(center->isConnected());
    std::atomic<int> arrived = 0;
    bool onMain = true;
    auto watch = SpotlightAppTracker::accessibilityStatusNotifications(*center, queue)
                     .sink([&](const platform::notifications::Notification& notification) {
                         onMain = onMain && queue.isMainThread();
                         EXPECT_EQ(notification.name, "searchExtentionAcessibilityStatusChanged");
                         ++arrived;
                     });
    center->post("searchExtentionAcessibilityStatusChanged");
    // Delivery crosses threads, so the loop drains the main queue until a notification arrives or
    // 10 s pass. onMain turns false if any delivery runs off the main thread.
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (arrived == 0 && std::chrono::steady_clock::now() < deadline) {
        queue.runUntilIdle();
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_EQ(arrived, 1);
    EXPECT_TRUE(onMain);
}
