#pragma once

// AppDelegate: owns the program's long-lived objects and runs its start
// step: the issue reporter, the accessibility grant stored and announced
// (again each time the user leaves the settings application; a warning that
// says how to switch it on when it is off at start or has gone off), the
// shared IPC client, the hidden panel window with its controller, and the
// manager.
//
// The caller hands in the desktop: the accessibility and workspace backends
// and the main queue (the program its desktop's, the demo and the tests the
// in-memory ones), so the same wiring runs everywhere.
//
//     AppDelegate delegate({ .queue = queue, .accessibility = accessibility, .workspace = workspace,
//         .notificationCenter = DistributedNotificationCenter::defaultCenter() });
//     queue.async([&] { delegate.applicationDidFinishLaunching(); });
//
// Main thread only; needs a QApplication. Members are made on first use, in
// the order the getters below say; releasing the delegate releases them.

#include "BrivelExtension/services/AnalyticsService.h"
#include "BrivelExtension/manager/ApplicationPromptManager.h"
#include "BrivelExtension/manager/BrivelExtensionManager.h"
#include "BrivelExtension/panel/PanelViewModels.h"
#include "BrivelExtension/app/AccessibilityStateFetcher.h"

#include "platform/accessibility/Accessibility.h"
#include "platform/notifications/DistributedNotificationCenter.h"
#include "platform/notifications/Notification.h"
#include "platform/reactive/PassthroughSubject.h"
#include "platform/workspace/Workspace.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace BrivelExtension {

class MainViewController;
class QtPanelWindow;

// The warning when the program starts with accessibility off, and each time
// a check of the grant finds it gone off.
inline constexpr std::string_view kAccessibilityOffLine
    = "Accessibility is off, so no search field can be followed. Switch it on with "
      "`busctl --user set-property org.a11y.Bus /org/a11y/bus org.a11y.Status IsEnabled b true` "
      "(on GNOME also `gsettings set org.gnome.desktop.interface toolkit-accessibility true`); "
      "the program follows the browser from its next switch of window on";

// This program's bundle identifier, the object of what it posts.
inline constexpr const char* kBrivelExtensionBundleIdentifier = "com.brivel.BrivelExtension";

class AppDelegate {
public:
    struct Environment {
        platform::dispatch::MainQueue& queue;
        platform::accessibility::Accessibility accessibility;
        platform::workspace::Workspace workspace;
        platform::notifications::DistributedNotificationCenter& notificationCenter;
        std::optional<std::string> bundleIdentifier = std::string(kBrivelExtensionBundleIdentifier);
        // Searches through the shared IPC client when empty; the start step
        // reads the shared client only then.
        BrivelExtensionManager::SearchApplications search = {};
    };

    explicit AppDelegate(Environment environment);
    ~AppDelegate();
    AppDelegate(const AppDelegate&) = delete;
    AppDelegate& operator=(const AppDelegate&) = delete;

    // Made on first use. The window controller is the panel's one window,
    // filled by its `MainViewController`, which follows the manager.
    QtPanelWindow& windowController();
    const std::shared_ptr<AnalyticsService>& analyticsService();
    const std::shared_ptr<ApplicationPromptManager>& promptManager();
    const std::shared_ptr<BrivelExtensionManager>& brivelExtensionManager();
    const std::shared_ptr<ExtensionMainViewModel>& extensionMainViewModel();
    AccessibilityStateFetcher& accessibilityStateFetcher() { return m_accessibilityStateFetcher; }
    // Present once the window controller is.
    MainViewController* mainViewController() const { return m_mainViewController.get(); }

    // Runs the start step once.
    void applicationDidFinishLaunching();
    void applicationWillTerminate();
    // The program keeps running without any window.
    static constexpr bool applicationShouldTerminateAfterLastWindowClosed() { return false; }

    void start();

private:
    Environment m_environment;
    std::shared_ptr<platform::reactive::PassthroughSubject<platform::notifications::Notification>>
        m_statusNotifications;
    platform::notifications::DistributedNotificationCenter::Observer m_statusObserver;
    std::shared_ptr<QtPanelWindow> m_windowController;
    std::shared_ptr<MainViewController> m_mainViewController;
    std::shared_ptr<AnalyticsService> m_analyticsService;
    std::shared_ptr<ApplicationPromptManager> m_promptManager;
    std::shared_ptr<BrivelExtensionManager> m_brivelExtensionManager;
    std::shared_ptr<ExtensionMainViewModel> m_extensionMainViewModel;
    // Reads the grant, stores and announces it; warns when it is off at the
    // first check or has gone off since the last.
    void checkAccessibility();

    AccessibilityStateFetcher m_accessibilityStateFetcher;
    std::optional<bool> m_accessibilityWasOn;
    bool m_started = false;
};

// "--- version <semantic version or Unknown> ---".
std::string versionLine(const std::optional<std::string>& semanticVersion);

} // namespace BrivelExtension
