/*
 * Builds a BrivelExtensionManager for tests over the tracking fixture's in-memory desktop, with
 * the real app tracker and prompt manager. startManager wires the manager's two callbacks so that
 * each window action and each reposition becomes one text line in actions, and only then starts
 * it. A test typically adds a Chrome with addChrome, then calls pumpUntil or pumpUntilActions.
 * These run the manual queue until the expected lines appear, because searches post their results
 * from their own threads.
 */
#pragma once

// A desktop with hosts for the manager's tests: the in-memory accessibility
// and workspace sides on one manual main queue, the real app tracker and
// prompt manager (settings in a temporary home), and a record of what the
// manager asked the panel to do.

#include "BrivelExtension/tracking/AppTracker.h"
#include "BrivelExtension/manager/ApplicationPromptManager.h"
#include "BrivelExtension/manager/BrivelExtensionManager.h"
#include "BrivelExtension/tests/ShippedChromeExtractor.h"
#include "BrivelExtension/tests/TrackingFixture.h"

#include "frameworks/BrivelInterface/tests/support/TemporaryXDGHome.h"
#include "platform/testing/ModuleLogCapture.h"

#include <chrono>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <variant>
#include <vector>

namespace BrivelExtension::testing {

inline constexpr const char* kChrome = "com.google.Chrome";
inline constexpr const char* kThisProgram = "com.brivel.BrivelExtension";

class ManagerFixture : public tracking::TrackingFixture {
protected:
    using Manager = BrivelExtensionManager;

    // Makes the manager with `search` and starts it.
    void startManager(Manager::SearchApplications search)
    {
        // The tracker is built from the fixture's workspace, accessibility, queue and status
        // notifications.
        auto tracker = std::make_shared<AppTracker>(
            SpotlightAppTracker::create(PIDObserver::create(tracking::kSpotlight, 2.0, workspace, queue), accessibility,
                workspace, queue, statusNotifications.eraseToAnyPublisher()),
            workspace);
        // The factory's closure reads the workspace's screens on every call, so screens changed
        // later are seen.
        manager = Manager::create({ .queue = queue,
            .accessibility = accessibility,
            .appTracker = std::move(tracker),
            .promptManager = promptManager,
            .factory = TrackedApplicationFactory(
                [this] {
                    std::vector<CGRect> frames;
                    for (const auto& screen : workspace.screens())
                        frames.push_back(screen.frame);
                    return frames;
                },
                shippedChromeExtractor),
            .search = std::move(search),
            .mainBundleIdentifier = std::string(kThisProgram) });
        // A hide is recorded as "hide". A show is recorded as "show", the query, the bracketed
        // application IDs and the tracked application's case name.
        manager->onWindowAction = [this](const Manager::WindowAction& action) { actions.push_back(describe(action)); };
        manager->onWindowShouldReposition = [this](const Manager::PositionInfo& info) {
            std::ostringstream text;
            text << "position " << caseName(info.application->bundleID()) << ' ' << describe(info.applicationWindowFrame)
                 << ' ' << describe(info.searchFieldFrame);
            actions.push_back(text.str());
        };
        // Started only after both callbacks are set, so no early action goes unrecorded.
        manager->start();
    }

    // A Chrome with a standard window whose omnibox has the focus.
    platform::accessibility::AXUIElement addChrome(pid_t pid)
    {
        auto window = launch(pid, kChrome);
        // Each call overwrites this, so it names the most recently added Chrome.
        chromeWindow = window;
        accessibilityDesktop->setAttribute(window, "AXSubrole", std::string("AXStandardWindow"));
        accessibilityDesktop->setAttribute(window, "AXPosition", platform::foundation::CGPoint { 100, 50 });
        accessibilityDesktop->setAttribute(window, "AXSize", platform::foundation::CGSize { 1000, 700 });
        auto omnibox = accessibilityDesktop->addElement(window, "AXTextField");
        accessibilityDesktop->setAttribute(omnibox, "AXKeyShortcutsValue", std::string("\xe2\x8c\x98L"));
        // The field spans x 200 to 800 and y 80 to 110, inside the window's 100 to 1100 and 50 to
        // 750.
        accessibilityDesktop->setAttribute(omnibox, "AXPosition", platform::foundation::CGPoint { 200, 80 });
        accessibilityDesktop->setAttribute(omnibox, "AXSize", platform::foundation::CGSize { 600, 30 });
        // An empty value, so the field starts with no query.
        accessibilityDesktop->setAttribute(omnibox, "AXValue", std::string());
        // The window gets the focus first, then the field inside it.
        accessibilityDesktop->focusWindow(window);
        accessibilityDesktop->focusElement(omnibox);
        return omnibox;
    }

    // Runs the queue until `done`, waiting for what searches post from their
    // own threads; false when `done` is not reached within the deadline.
    bool pumpUntil(const std::function<bool()>& done, std::chrono::seconds deadline = std::chrono::seconds(20))
    {
        // The queue is drained before each check, so work that is already queued counts at once.
        // The 1 ms sleep gives other threads time to post.
        const auto end = std::chrono::steady_clock::now() + deadline;
        while (true) {
            queue.runUntilIdle();
            if (done())
                return true;
            if (std::chrono::steady_clock::now() > end)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    bool pumpUntilActions(std::size_t count)
    {
        // At least count lines; extra actions still satisfy it.
        return pumpUntil([&] { return actions.size() >= count; });
    }

    static std::string describe(const CGRect& rect)
    {
        std::ostringstream text;
        // For example, the Chrome window added above reads (100,50,1000,700).
        text << '(' << rect.origin.x << ',' << rect.origin.y << ',' << rect.size.width << ',' << rect.size.height << ')';
        return text.str();
    }
    static std::string describe(const Manager::WindowAction& action)
    {
        // Anything that is not a Hide is read as a Show.
        if (std::holds_alternative<Manager::Hide>(action))
            return "hide";
        const auto& show = std::get<Manager::Show>(action);
        std::ostringstream text;
        text << "show " << show.query << " [";
        for (std::size_t index = 0; index < show.applications.size(); ++index)
            text << (index ? " " : "") << show.applications[index].appID;
        text << "] " << caseName(show.trackedApplication->bundleID());
        return text.str();
    }

    // Declared before promptManager, so the temporary home exists before the prompt manager is
    // made.
    BrivelInterface::testing::TemporaryXDGHome home;
    platform::testing::ModuleLogCapture logs;
    std::shared_ptr<ApplicationPromptManager> promptManager
        = std::make_shared<ApplicationPromptManager>(Tracewell::Logger::module());
    std::shared_ptr<Manager> manager;
    // Lines from both callbacks, in the order the manager made them.
    std::vector<std::string> actions;
    // The window of the last Chrome added.
    std::optional<platform::accessibility::AXUIElement> chromeWindow;
};

} // namespace BrivelExtension::testing
