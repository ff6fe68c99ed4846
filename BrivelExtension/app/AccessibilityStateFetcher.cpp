/*
 * Keeps the shared accessibility flag behind a writable property. Its getter reads the global
 * setting. Its setter writes the setting, then posts the status-changed notification on the given
 * centre, with the bundle identifier as object and the value under the defaults key. A helper
 * decides whether a change of frontmost application leaves the settings application.
 */
#include "BrivelExtension/app/AccessibilityStateFetcher.h"

#include "contracts/search-extension/NotificationNames.h"
#include "frameworks/BrivelInterface/QVXGlobals.h"
#include "platform/notifications/DistributedNotificationCenter.h"
#include "platform/workspace/RunningApplication.h"

namespace BrivelExtension {

AccessibilityStateFetcher::AccessibilityStateFetcher(
    platform::notifications::DistributedNotificationCenter& center, std::optional<std::string> bundleIdentifier)
    : isExtensionAccessibilityAllowed(
          [] { return BrivelInterface::QVXGlobals::isBrivelSearchExtensionAccessibilityAllowed(); },
          [&center, bundleIdentifier = std::move(bundleIdentifier)](bool allowed) {
              // The flag is written before the post, so a listener that reacts to the notification
              // and reads the setting sees the new value.
              BrivelInterface::QVXGlobals::setIsBrivelSearchExtensionAccessibilityAllowed(allowed);
              // `center` is held by reference, so it must outlive the fetcher.
              center.post(std::string(SearchExtensionInterface::searchExtentionAcessibilityStatusChanged),
                  bundleIdentifier,
                  { { std::string(BrivelInterface::QVXUserDefaultsBrivelSearchExtensionAccessibilityAllowed),
                      allowed } });
          })
{
}

// For example, previous = settings and current = a browser gives true. A null previous, or the
// same object twice, gives false.
bool leavesSettingsApplication(const std::shared_ptr<platform::workspace::RunningApplication>& previous,
    const std::shared_ptr<platform::workspace::RunningApplication>& current)
{
    // One application object per process life, so identity is equality.
    return previous && current != previous && previous->bundleIdentifier()
        && *previous->bundleIdentifier() == kSettingsApplicationBundleIdentifier;
}

} // namespace BrivelExtension
