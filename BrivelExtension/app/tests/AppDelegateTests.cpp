// The start step's wiring on the in-memory desktop: what it stores and
// announces about the accessibility grant, when it checks the grant again,
// and what exists once it has run.

#include "BrivelExtension/app/AppDelegate.h"

#include "BrivelExtension/panel/MainViewController.h"
#include "BrivelExtension/panel/ui/QtPanelWindow.h"

#include "BrivelExtension/tests/TrackingFixture.h"

#include "contracts/search-extension/NotificationNames.h"
#include "frameworks/BrivelInterface/QVXFullSizeContentWindow.h"
#include "frameworks/BrivelInterface/QVXGlobals.h"
#include "platform/testing/ModuleLogCapture.h"
#include "frameworks/BrivelInterface/tests/support/TemporaryXDGHome.h"

#include "BrivelExtension/tests/QtTestApplication.h"

#include <gmock/gmock.h>

#include <chrono>
#include <cstdlib>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <unistd.h>

namespace BrivelExtension {
namespace {

using platform::notifications::DistributedNotificationCenter;
using platform::notifications::Notification;

// Tests in other processes post on the same session bus: each delegate
// posts as a bundle of its own.
std::string uniqueBundleIdentifier()
{
    // Counted per process and joined to the process identifier, so no two delegates in this run or
    // in another test process share a bundle: the third call in process 4242 gives
    // "<bundle>.test-4242-3".
    static int count = 0;
    return std::string(kBrivelExtensionBundleIdentifier) + ".test-" + std::to_string(::getpid()) + "-"
        + std::to_string(++count);
}

// What the session hears of one delegate's grant, seen from another
// connection.
class StatusListener {
public:
    // The listener has a center of its own, so it hears the delegate's announcements as another
    // program on the session bus would.
    explicit StatusListener(std::string bundleIdentifier)
        : m_center(DistributedNotificationCenter::create())
    {
        // The observer is kept as a member for as long as the listener lives; members go in
        // reverse order, so it goes before `m_center`.
        m_observer = m_center->addObserver(
            std::string(SearchExtensionInterface::searchExtentionAcessibilityStatusChanged),
            [this, bundleIdentifier](const Notification& notification) {
                // Announcements of other delegates on the same bus, from earlier rounds or other
                // processes, are dropped here.
                if (notification.object != bundleIdentifier)
                    return;
                std::lock_guard lock(m_mutex);
                // Appended and signalled under the mutex, so a waiting `heard` cannot miss the
                // change between its check and its wait.
                m_heard.push_back(notification);
                m_changed.notify_all();
            });
    }
    // Waits until `count` have arrived, then a little longer for any extra.
    std::vector<Notification> heard(std::size_t count)
    {
        std::unique_lock lock(m_mutex);
        // Up to 10 s for the expected count; on timeout it returns what arrived and the caller's
        // size check fails.
        m_changed.wait_for(lock, std::chrono::seconds(10), [&] { return m_heard.size() >= count; });
        // The extra 200 ms lets one announcement too many arrive, so a caller comparing the size
        // for equality catches duplicates, not just absences.
        m_changed.wait_for(lock, std::chrono::milliseconds(200), [&] { return m_heard.size() > count; });
        return m_heard;
    }

private:
    std::unique_ptr<DistributedNotificationCenter> m_center;
    DistributedNotificationCenter::Observer m_observer;
    // Guards `m_heard`, which the observer's callback fills while the test reads it.
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Notification> m_heard;
};

class AppDelegateTest : public tracking::TrackingFixture {
protected:
    // Every test here counts announcements heard on the session bus, so without a bus address none
    // can pass and all are skipped.
    void SetUp() override
    {
        // The grant is announced to the session: without one there is nothing to hear.
        if (!std::getenv("DBUS_SESSION_BUS_ADDRESS"))
            GTEST_SKIP() << "needs a session bus: run under dbus-run-session";
        testing::qtTestApplication();
    }

    std::unique_ptr<AppDelegate> makeDelegate()
    {
        // The delegate runs on the fixture's in-memory queue and desktop; its search always yields
        // an empty list, as no test here searches.
        return std::make_unique<AppDelegate>(AppDelegate::Environment { .queue = queue,
            .accessibility = accessibility,
            .workspace = workspace,
            .notificationCenter = *center,
            .bundleIdentifier = bundleIdentifier,
            .search = [](std::string) -> platform::concurrency::Task<std::vector<ApplicationManagementInterface::Application>> {
                co_return std::vector<ApplicationManagementInterface::Application> {};
            } });
    }
    void startDelegate()
    {
        delegate = makeDelegate();
        // The start step queues work of its own; draining the queue lets all of it run before the
        // test looks.
        delegate->applicationDidFinishLaunching();
        queue.runUntilIdle();
    }
    bool loggedLine(const std::string& text)
    {
        // True when any captured line matches `text` exactly, at any level.
        return logs.capture().countWhere([&](const auto& line) { return line.message == text; }) > 0;
    }
    std::size_t accessibilityOffWarnings()
    {
        return logs.capture().count(Tracewell::LogLevel::warning, std::string(kAccessibilityOffLine));
    }

    BrivelInterface::testing::TemporaryXDGHome home;
    platform::testing::ModuleLogCapture logs;
    // Declared before `listener`, which is initialised from it: members are built in declaration
    // order.
    std::string bundleIdentifier = uniqueBundleIdentifier();
    StatusListener listener { bundleIdentifier };
    // A center apart from the listener's, the one the delegate posts through.
    std::unique_ptr<DistributedNotificationCenter> center = DistributedNotificationCenter::create();
    std::unique_ptr<AppDelegate> delegate;
};

TEST_F(AppDelegateTest, StartStoresAndAnnouncesTheGrantOnceAndLeavesTheHiddenPanelWindowAndTheManagerRunning)
{
    // Both grants in one test: each round takes a fresh bundle and listener so the other round's
    // announcement is not counted.
    for (bool trusted : { true, false }) {
        SCOPED_TRACE(trusted);
        bundleIdentifier = uniqueBundleIdentifier();
        StatusListener heard(bundleIdentifier);
        accessibilityDesktop->setTrusted(trusted);
        // The stored flag says the opposite: the start step must overwrite it.
        BrivelInterface::QVXGlobals::setIsBrivelSearchExtensionAccessibilityAllowed(!trusted);
        startDelegate();

        EXPECT_EQ(BrivelInterface::QVXGlobals::isBrivelSearchExtensionAccessibilityAllowed(), trusted);
        // Waiting for one and asserting exactly one checks that the start announces the grant
        // once, not once per step it takes.
        auto notifications = heard.heard(1);
        ASSERT_EQ(notifications.size(), 1u);
        EXPECT_EQ(notifications[0].boolean(BrivelInterface::QVXUserDefaultsBrivelSearchExtensionAccessibilityAllowed),
            std::optional<bool>(trusted));

        EXPECT_TRUE(loggedLine(std::string("BrivelExtension delegate is started, accessibilityPermissionsIsGranted: ")
            + (trusted ? "true" : "false")));
        // Off, the program follows nothing: it says so, and how to switch it on.
        EXPECT_EQ(accessibilityOffWarnings(), trusted ? 0u : 1u);
        // Checks the warning's text names the command that turns the accessibility bus on,
        // whatever the round.
        EXPECT_THAT(std::string(kAccessibilityOffLine),
            ::testing::HasSubstr(
                "busctl --user set-property org.a11y.Bus /org/a11y/bus org.a11y.Status IsEnabled b true"));
        // One panel window, hidden, holding the panel's views and driven by
        // the controller.
        auto& window = *delegate->windowController().window();
        EXPECT_FALSE(window.isVisible());
        EXPECT_EQ(window.cornerRadius(), 20);
        EXPECT_EQ(window.level(), BrivelInterface::QVXFullSizeContentWindow::kStatusWindowLevel);
        EXPECT_FALSE(window.isOpaque());
        EXPECT_TRUE(window.isMovableByWindowBackground());
        EXPECT_EQ(delegate->windowController().mainView()->window(), &window);
        int panelWindows = 0;
        // The first round's delegate is reset at the end of its round, so the second round too
        // expects exactly one panel window among the top-level widgets.
        for (auto* widget : QApplication::topLevelWidgets())
            panelWindows += dynamic_cast<BrivelInterface::QVXFullSizeContentWindow*>(widget) != nullptr;
        EXPECT_EQ(panelWindows, 1);
        ASSERT_NE(delegate->mainViewController(), nullptr);
        EXPECT_EQ(&delegate->mainViewController()->extensionMainViewModel(), delegate->extensionMainViewModel().get());
        EXPECT_TRUE(delegate->brivelExtensionManager()->onWindowAction);
        EXPECT_TRUE(delegate->brivelExtensionManager()->onWindowShouldReposition);
        EXPECT_TRUE(delegate->accessibilityStateFetcher().subscription.has_value());

        // A second launch report changes nothing.
        delegate->applicationDidFinishLaunching();
        queue.runUntilIdle();
        // Still one: a repeated launch report neither announces again nor warns again.
        EXPECT_EQ(heard.heard(1).size(), 1u);
        EXPECT_EQ(accessibilityOffWarnings(), trusted ? 0u : 1u);
        delegate.reset();
        // Cleared so the next round's warning count starts from zero.
        logs.capture().clear();
    }
}

TEST_F(AppDelegateTest, LeavingTheSettingsApplicationChecksTheGrantAgainAndNothingElseDoes)
{
    // Made-up process identifiers for the in-memory desktop; only their distinctness matters.
    constexpr pid_t kSettings = 501, kChrome = 502, kFinder = 503;
    workspaceDesktop->launch({ .processIdentifier = kSettings, .bundleIdentifier = kSettingsApplicationBundleIdentifier });
    workspaceDesktop->launch({ .processIdentifier = kChrome, .bundleIdentifier = "com.google.Chrome" });
    workspaceDesktop->launch({ .processIdentifier = kFinder, .bundleIdentifier = "com.apple.finder" });
    // The application in front at start (settings) posts nothing of itself.
    workspaceDesktop->activate(kSettings);
    startDelegate();
    ASSERT_EQ(listener.heard(1).size(), 1u);

    EXPECT_EQ(accessibilityOffWarnings(), 0u);

    struct Step {
        const char* what;
        std::function<void()> act;
        bool trusted;
        bool rechecks;
        // Off-warnings so far: one each time a check finds it gone off.
        std::size_t warnings;
    };
    // A step rechecks exactly when the settings application stops being in front, terminated
    // included; the warning count rises only when a check finds the grant gone from on to off
    // (steps one and eight), not while it stays off.
    const Step steps[] = {
        { "settings to Chrome", [&] { workspaceDesktop->activate(kChrome); }, false, true, 1 },
        { "Chrome to Finder", [&] { workspaceDesktop->activate(kFinder); }, true, false, 1 },
        { "Finder to settings", [&] { workspaceDesktop->activate(kSettings); }, false, false, 1 },
        { "settings to Chrome, still off", [&] { workspaceDesktop->activate(kChrome); }, false, true, 1 },
        { "Chrome to settings", [&] { workspaceDesktop->activate(kSettings); }, true, false, 1 },
        { "settings to Finder, on again", [&] { workspaceDesktop->activate(kFinder); }, true, true, 1 },
        { "Finder to settings", [&] { workspaceDesktop->activate(kSettings); }, true, false, 1 },
        { "settings to nothing, off again", [&] { workspaceDesktop->terminate(kSettings); }, false, true, 2 },
    };
    // The start step's own announcement, heard above.
    std::size_t expected = 1;
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        accessibilityDesktop->setTrusted(step.trusted);
        step.act();
        queue.runUntilIdle();
        EXPECT_EQ(accessibilityOffWarnings(), step.warnings);
        // Cumulative: after the first step two announcements are expected, after the sixth four,
        // after the last five.
        expected += step.rechecks ? 1 : 0;
        auto notifications = listener.heard(expected);
        ASSERT_EQ(notifications.size(), expected);
        // On steps that do not recheck, the stored flag may lag the desktop's grant (after "Chrome
        // to Finder" the grant is on and the flag still off), so it is compared only where a check
        // ran.
        if (step.rechecks) {
            EXPECT_EQ(notifications.back().boolean(
                          BrivelInterface::QVXUserDefaultsBrivelSearchExtensionAccessibilityAllowed),
                std::optional<bool>(step.trusted));
            EXPECT_EQ(BrivelInterface::QVXGlobals::isBrivelSearchExtensionAccessibilityAllowed(), step.trusted);
        }
    }
}

TEST(AppDelegateVersionLine, NamesTheVersionOrUnknown)
{
    // Both the known and the unknown version give the same framed line.
    EXPECT_EQ(versionLine(std::string("1.2.0")), "--- version 1.2.0 ---");
    EXPECT_EQ(versionLine(std::nullopt), "--- version Unknown ---");
}

} // namespace
} // namespace BrivelExtension
