#pragma once

// AppDelegate: owns the program's long-lived objects and runs its start
// step: the issue reporter, the accessibility grant stored and announced
// (again each time the user leaves the settings application), the shared IPC
// client, the hidden panel window and the manager.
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

#include "BrivelExtension/AnalyticsService.h"
#include "BrivelExtension/ApplicationPromptManager.h"
#include "BrivelExtension/BrivelExtensionManager.h"
#include "BrivelExtension/app/AccessibilityStateFetcher.h"

#include "platform/accessibility/Accessibility.h"
#include "platform/notifications/DistributedNotificationCenter.h"
#include "platform/notifications/Notification.h"
#include "platform/reactive/PassthroughSubject.h"
#include "platform/workspace/Workspace.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace BrivelInterface {
class QVXFullSizeContentWindow;
}

namespace BrivelExtension {

// What fills the panel window and follows the manager's actions. Made once,
// with the window, at the first read of the window controller.
class PanelContentController {
public:
    virtual ~PanelContentController() = default;
};

struct PanelParts {
    BrivelExtensionManager& manager;
    std::shared_ptr<AnalyticsService> analyticsService;
    std::shared_ptr<ApplicationPromptManagerProtocol> promptManager;
    BrivelInterface::QVXFullSizeContentWindow& window;
    platform::workspace::Workspace workspace;
};
using MakePanelContentController = std::function<std::unique_ptr<PanelContentController>(PanelParts parts)>;

// Shows the bare window beside the field and hides it, following the
// manager's actions.
std::unique_ptr<PanelContentController> makeWindowOnlyController(PanelParts parts);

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
        // The panel's contents; the bare window when empty.
        MakePanelContentController makePanelContentController = {};
        // Searches through the shared IPC client when empty; the start step
        // reads the shared client only then.
        BrivelExtensionManager::SearchApplications search = {};
    };

    explicit AppDelegate(Environment environment);
    ~AppDelegate();
    AppDelegate(const AppDelegate&) = delete;
    AppDelegate& operator=(const AppDelegate&) = delete;

    // Made on first use.
    BrivelInterface::QVXFullSizeContentWindow& windowController();
    const std::shared_ptr<AnalyticsService>& analyticsService();
    const std::shared_ptr<ApplicationPromptManager>& promptManager();
    const std::shared_ptr<BrivelExtensionManager>& brivelExtensionManager();
    AccessibilityStateFetcher& accessibilityStateFetcher() { return m_accessibilityStateFetcher; }
    PanelContentController* panelContentController() const { return m_panelContentController.get(); }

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
    std::unique_ptr<BrivelInterface::QVXFullSizeContentWindow> m_window;
    std::unique_ptr<PanelContentController> m_panelContentController;
    std::shared_ptr<AnalyticsService> m_analyticsService;
    std::shared_ptr<ApplicationPromptManager> m_promptManager;
    std::shared_ptr<BrivelExtensionManager> m_brivelExtensionManager;
    AccessibilityStateFetcher m_accessibilityStateFetcher;
    bool m_started = false;
};

// "--- version <semantic version or Unknown> ---".
std::string versionLine(const std::optional<std::string>& semanticVersion);

} // namespace BrivelExtension
