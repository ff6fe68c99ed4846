#include "BrivelExtension/tracking/ApplicationInfo.h"

#include "frameworks/BrivelInterface/BundleVersions.h"

namespace BrivelExtension {

ApplicationInfo ApplicationInfo::fromRunningApplication(
    const platform::workspace::RunningApplication& application)
{
    return {
        application.localizedName(),
        application.bundleIdentifier(),
        BrivelInterface::zr_bundleShortVersion(application),
        BrivelInterface::zr_bundleVersion(application),
        application.processIdentifier(),
    };
}

std::optional<ApplicationInfo> ApplicationInfo::fromActivationNotification(
    const platform::workspace::WorkspaceNotification& notification)
{
    if (!notification.application)
        return std::nullopt;
    return fromRunningApplication(*notification.application);
}

std::ostream& operator<<(std::ostream& stream, const ApplicationInfo& info)
{
    auto text = [](const std::optional<std::string>& value) { return value ? "\"" + *value + "\"" : "nil"; };
    return stream << "ApplicationInfo(name: " << text(info.name)
                  << ", bundleIdentifier: " << text(info.bundleIdentifier)
                  << ", shortVersion: " << text(info.shortVersion)
                  << ", longVersion: " << text(info.longVersion)
                  << ", processIdentifier: " << info.processIdentifier << ")";
}

} // namespace BrivelExtension
