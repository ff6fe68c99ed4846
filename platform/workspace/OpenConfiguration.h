#pragma once

// OpenConfiguration: how an application is opened, and what opening reports.

#include "platform/foundation/Error.h"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace platform::workspace {

class RunningApplication;

struct OpenConfiguration {
    // Bring the application to the front.
    bool activates = true;
    // Extra arguments for a launched executable, after its name and before
    // any URL.
    std::vector<std::string> arguments;
    // Added to the launched process's environment.
    std::map<std::string, std::string> environment;
};

// The application opened (absent when the desktop does not say), or the
// error that stopped it. Exactly one call per open, never inside the call
// that opened.
using OpenCompletion = std::function<void(
    std::shared_ptr<RunningApplication> application, platform::foundation::ErrorPointer error)>;

// The domain of the errors opening fails with; codes below.
inline constexpr std::string_view kWorkspaceErrorDomain = "platform.workspace";
enum class WorkspaceErrorCode : std::int64_t {
    // Not a URL with a scheme, or text that cannot be one argument.
    invalidURL = 1,
    // The executable could not be started (the user info's description says why).
    launchFailed = 2,
    // The opener ran and reported failure (its exit status is the description).
    openFailed = 3,
};

} // namespace platform::workspace
