/*
 * Checks that AppTracker merges workspace activations and the tracked process's window openings
 * into one ordered stream of ApplicationInfo. The tests also check that version texts come out
 * normalised, that a failure of the accessibility part leaves activations flowing, and that
 * releasing the subscription stops delivery. Each test launches fake processes, calls start,
 * drives events and drains the queue before inspecting seen.
 */
#include "BrivelExtension/tracking/AppTracker.h"

#include "BrivelExtension/tests/TrackingFixture.h"

using namespace BrivelExtension;
using namespace platform::reactive;

namespace {

class AppTrackerTest : public tracking::TrackingFixture {
protected:
    void start()
    {
        // Runs after the test's launches, so the tracker's first lookup already finds pid 500.
        // Each start makes a fresh PIDObserver.
        tracker.emplace(
            SpotlightAppTracker::create(PIDObserver::create(tracking::kSpotlight, 2.0, workspace, queue),
                accessibility, workspace, queue, statusNotifications.eraseToAnyPublisher()),
            workspace);
        watch = tracker->activeApplicationPublisher().sink(
            [this](const ApplicationInfo& info) { seen.push_back(info); });
    }

    std::optional<AppTracker> tracker;
    AnyCancellable watch;
    std::vector<ApplicationInfo> seen;
};

} // namespace

TEST_F(AppTrackerTest, ActivationsAndSpotlightWindowsArriveInOrder)
{
    auto spotlightWindow = launch(500, tracking::kSpotlight, "1.0", "100");
    launch(42, "com.google.Chrome", "120.0", "120.0.6099.71");
    launch(43, "com.example.unversioned");
    start();

    workspaceDesktop->activate(42);
    // An activation without an application yields nothing, so four events give three entries.
    workspaceDesktop->postActivationWithoutApplication();
    accessibilityDesktop->focusWindow(spotlightWindow);
    workspaceDesktop->activate(43);
    queue.runUntilIdle();

    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0], (ApplicationInfo { "Chrome", "com.google.Chrome", "120.0", "120.0.6099.71", 42 }));
    EXPECT_EQ(seen[1], (ApplicationInfo { "Spotlight", "com.apple.Spotlight", "1.0", "100", 500 }));
    EXPECT_EQ(seen[2],
        (ApplicationInfo { "unversioned", "com.example.unversioned", std::nullopt, std::nullopt, 43 }));
}

// Regression: the versions were copied straight from the running
// application, so padded or blank version texts of another program's files
// reached the profile as they were instead of through the shared
// framework's accessors.
TEST_F(AppTrackerTest, VersionsComeThroughTheSharedFrameworksAccessors)
{
    // Padded texts are expected to come out trimmed. The blank texts "   " and "" leave pid 43
    // with no versions at all.
    launch(42, "com.google.Chrome", " 120.0\n", "\t120.0.6099.71 ");
    launch(43, "com.example.blank", "   ", "");
    start();

    workspaceDesktop->activate(42);
    workspaceDesktop->activate(43);
    queue.runUntilIdle();

    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0], (ApplicationInfo { "Chrome", "com.google.Chrome", "120.0", "120.0.6099.71", 42 }));
    EXPECT_EQ(seen[1], (ApplicationInfo { "blank", "com.example.blank", std::nullopt, std::nullopt, 43 }));
}

TEST_F(AppTrackerTest, ASpotlightFailureEndsOnlyItsPart)
{
    // Observer creation for 500 is refused before launch, so only the window-based part fails. The
    // workspace activation of 500 still counts.
    accessibilityDesktop->failObserverCreation(500, platform::accessibility::AXError::failure);
    auto spotlightWindow = launch(500, tracking::kSpotlight);
    launch(42, "com.google.Chrome");
    start();
    accessibilityDesktop->focusWindow(spotlightWindow);
    workspaceDesktop->activate(42);
    workspaceDesktop->activate(500);
    queue.runUntilIdle();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].processIdentifier, 42);
    EXPECT_EQ(seen[1].processIdentifier, 500) << "Spotlight still counts when the workspace reports it";
}

TEST_F(AppTrackerTest, ReleasingTheSubscriptionReleasesTheWorkspaceObservation)
{
    launch(42, "com.google.Chrome");
    start();
    // After cancelling, a drained queue must deliver nothing.
    watch.cancel();
    workspaceDesktop->activate(42);
    queue.runUntilIdle();
    EXPECT_TRUE(seen.empty());
}
