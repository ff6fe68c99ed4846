#pragma once

// AccessibilityStateFetcher: stores the program's accessibility grant in the
// store's shared flag and announces each store to the session, so the store's
// other programs (and our own app tracker) learn of it.
//
// Every write posts "searchExtentionAcessibilityStatusChanged", even when the
// value did not change: the store relies on hearing it at each start and each
// time the user leaves the settings application.
//
//     AccessibilityStateFetcher fetcher(center, "com.brivel.BrivelExtension");
//     fetcher.isExtensionAccessibilityAllowed.setWrappedValue(accessibility.isProcessTrusted());
//
// Main thread only.

#include "contracts/search-extension/WritableExternalProperty.h"
#include "platform/workspace/Observation.h"

#include <memory>
#include <optional>
#include <string>

namespace platform::notifications {
class DistributedNotificationCenter;
}
namespace platform::workspace {
class RunningApplication;
}

namespace BrivelExtension {

// The settings application whose closing re-checks the grant.
inline constexpr const char* kSettingsApplicationBundleIdentifier = "com.apple.systempreferences";

class AccessibilityStateFetcher {
public:
    // Posts on `center` with `bundleIdentifier` as the notification's object.
    AccessibilityStateFetcher(platform::notifications::DistributedNotificationCenter& center,
        std::optional<std::string> bundleIdentifier);

    SearchExtensionInterface::WritableExternalProperty<bool> isExtensionAccessibilityAllowed;
    // The settings application's re-check; empty until the start step.
    std::optional<platform::workspace::Observation> subscription;
};

// Whether a change of the frontmost application from `previous` to
// `current` leaves the settings application, which re-checks the grant.
bool leavesSettingsApplication(const std::shared_ptr<platform::workspace::RunningApplication>& previous,
    const std::shared_ptr<platform::workspace::RunningApplication>& current);

} // namespace BrivelExtension
