#pragma once

// ApplicationInfo: what the program knows of a running application; the
// element of the active-application stream.

#include "platform/workspace/RunningApplication.h"
#include "platform/workspace/Workspace.h"

#include <optional>
#include <ostream>
#include <string>
#include <sys/types.h>

namespace BrivelExtension {

struct ApplicationInfo {
    std::optional<std::string> name;
    std::optional<std::string> bundleIdentifier;
    std::optional<std::string> shortVersion;
    std::optional<std::string> longVersion;
    pid_t processIdentifier = 0;

    // Name, bundle identifier, versions (through the shared framework's
    // accessors, which trim them and treat blank ones as absent) and process
    // identifier of `application`.
    static ApplicationInfo fromRunningApplication(const platform::workspace::RunningApplication& application);
    // The application an activation notification carries; none when it
    // carries none.
    static std::optional<ApplicationInfo> fromActivationNotification(
        const platform::workspace::WorkspaceNotification& notification);

    bool operator==(const ApplicationInfo&) const = default;
};

// For trace stages and test output.
std::ostream& operator<<(std::ostream& stream, const ApplicationInfo& info);

} // namespace BrivelExtension
