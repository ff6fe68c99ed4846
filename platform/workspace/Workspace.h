#pragma once

// Workspace: the desktop's applications and screens, and opening URLs and
// applications; over one backend, with every handler and completion on the
// main queue.
//
// The program makes one at start-up with its desktop's backend; tests with an
// in-memory one.
//
//     Workspace workspace(backend, queue);
//     auto watch = workspace.observeDidActivateApplication([](const WorkspaceNotification& n) {
//         if (n.application) follow(*n.application);
//     });
//     workspace.openURL("brivel://launch/42", [](auto, auto error) { if (error) log(*error); });
//
// Look-ups run on the calling thread, from any thread. Handlers run on the
// main queue; release observations on the main thread. Opening never goes
// through a shell: the URL is one argument of the opener.
//
// Reproduced from the desktop's workspace: one application object per process
// life; activations and frontmost changes reported on the main thread in the
// order they happened; a frontmost observation with the initial value given
// at once; termination observable (RunningApplication.h); open completions
// called once. Not reproduced: hiding, icons, file operations, launch
// services' application database (an application is opened by the path of
// its executable), notifications other than activation.

#include "platform/workspace/Backend.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::workspace {

// The name of the notification an activation is reported under.
inline constexpr std::string_view kDidActivateApplicationNotification
    = "NSWorkspaceDidActivateApplicationNotification";

struct WorkspaceNotification {
    std::string name;
    // The application the notification carries; null when it carries none.
    std::shared_ptr<RunningApplication> application;
};

enum class ObservingOptions { newValues, initialAndNewValues };

class Workspace {
public:
    Workspace(std::shared_ptr<Backend> backend, dispatch::MainQueue& queue);

    std::vector<std::shared_ptr<RunningApplication>> runningApplications() const;
    std::vector<std::shared_ptr<RunningApplication>> runningApplications(
        std::string_view bundleIdentifier) const;
    // The running application with `pid`, if any.
    std::shared_ptr<RunningApplication> runningApplication(pid_t pid) const;
    std::shared_ptr<RunningApplication> frontmostApplication() const;
    // Primary screen first; empty without a display.
    std::vector<Screen> screens() const;

    // Each activation, in the order the desktop reports them.
    [[nodiscard]] Observation observeDidActivateApplication(
        std::function<void(const WorkspaceNotification&)> handler) const;
    // Each change of the frontmost application (null: none in front); with
    // `initialAndNewValues` the current one first, from inside this call.
    [[nodiscard]] Observation observeFrontmostApplication(
        ObservingOptions options, ApplicationHandler handler) const;

    // Opens `url` with its default handler.
    void openURL(std::string url, OpenCompletion completion) const;
    // Opens `urls` with the application at `applicationPath`.
    void open(std::vector<std::string> urls, std::string applicationPath, OpenConfiguration configuration,
        OpenCompletion completion) const;
    // Launches the application at `applicationPath`.
    void openApplication(
        std::string applicationPath, OpenConfiguration configuration, OpenCompletion completion) const;

    const std::shared_ptr<Backend>& backend() const noexcept { return m_backend; }

private:
    void openChecked(std::vector<std::string> urls, std::optional<std::string> applicationPath,
        OpenConfiguration configuration, OpenCompletion completion) const;

    std::shared_ptr<Backend> m_backend;
    dispatch::MainQueue& m_queue;
};

// Whether `url` can be handed to an opener: a scheme ("brivel:", "https:")
// first, so it can never read as an option, and no control characters.
bool isOpenableURL(std::string_view url);

} // namespace platform::workspace
