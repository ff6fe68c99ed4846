#pragma once

// A desktop for the tracking tests: the accessibility and workspace sides of
// the same in-memory applications, on one manual main queue.

#include "platform/accessibility/Accessibility.h"
#include "platform/accessibility/inmemory/InMemoryDesktop.h"
#include "platform/dispatch/manual/ManualMainQueue.h"
#include "platform/notifications/Notification.h"
#include "platform/reactive/Publisher.h"
#include "platform/workspace/Workspace.h"
#include "platform/workspace/inmemory/InMemoryWorkspace.h"

#include <gtest/gtest.h>

namespace BrivelExtension::tracking {

inline constexpr const char* kSpotlight = "com.apple.Spotlight";

class TrackingFixture : public ::testing::Test {
protected:
    // Starts an application on both sides; returns its window.
    // A null version is one the desktop does not know.
    platform::accessibility::AXUIElement launch(pid_t pid, const char* bundleIdentifier,
        const char* shortVersion = nullptr, const char* version = nullptr)
    {
        auto known = [](const char* text) { return text ? std::optional<std::string>(text) : std::nullopt; };
        workspaceDesktop->launch({ .processIdentifier = pid,
            .bundleIdentifier = bundleIdentifier,
            .localizedName
            = std::string(bundleIdentifier).substr(std::string(bundleIdentifier).rfind('.') + 1),
            .bundleShortVersion = known(shortVersion),
            .bundleVersion = known(version) });
        accessibilityDesktop->addApplication(pid);
        return accessibilityDesktop->addWindow(pid, { { 0, 0 }, { 600, 60 } });
    }
    void quit(pid_t pid)
    {
        workspaceDesktop->terminate(pid);
        accessibilityDesktop->removeApplication(pid);
    }
    void postStatusNotification()
    {
        statusNotifications.send({ "searchExtentionAcessibilityStatusChanged", std::nullopt, {} });
    }

    platform::dispatch::ManualMainQueue queue;
    std::shared_ptr<platform::accessibility::InMemoryDesktop> accessibilityDesktop
        = platform::accessibility::InMemoryDesktop::create();
    std::shared_ptr<platform::workspace::InMemoryWorkspace> workspaceDesktop
        = platform::workspace::InMemoryWorkspace::create();
    platform::accessibility::Accessibility accessibility { accessibilityDesktop };
    platform::workspace::Workspace workspace { workspaceDesktop, queue };
    platform::reactive::PassthroughSubject<platform::notifications::Notification> statusNotifications;
};

} // namespace BrivelExtension::tracking
