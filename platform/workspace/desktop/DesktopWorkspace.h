#pragma once

// DesktopWorkspace: the workspace of a Linux desktop. Running applications
// come from /proc, terminations from process file descriptors, opening from
// `xdg-open` and executables started by argument vector (ProcessOpener).
//
//     auto workspace = DesktopWorkspace::create();
//     workspace->setScreensProvider([] { return screensFromTheToolkit(); });
//     accessibilityDesktop->setActivationHandler([w = std::weak_ptr(workspace)](pid_t pid) {
//         if (auto workspace = w.lock()) workspace->reportActivation(pid);
//     });
//
// The frontmost application is the one whose window was last activated, as
// the caller reports it (the accessibility bus tells without a window
// manager), or, where a window manager sets it, the X11 root window's
// active-window property names (`followActiveWindowProperty`); it is none
// until the first report and once it has ended.
//
// Identities: Chromium's and Google Chrome's executables are
// "com.google.Chrome", the desktop's settings applications the settings
// identifier the program waits for, others their desktop-entry id, else none.
// A process started by another with the same executable (a browser's
// renderers) is a helper of that application, not an application of its own.
//
// One RunningApplication per process life, handed out every time. Every
// member is safe from any thread; terminations are reported from the
// workspace's own thread.

#include "platform/workspace/Backend.h"

#include <functional>
#include <memory>
#include <string>

namespace platform::workspace {

class DesktopWorkspace final : public Backend, public std::enable_shared_from_this<DesktopWorkspace> {
public:
    static std::shared_ptr<DesktopWorkspace> create();
    ~DesktopWorkspace() override;

    DesktopWorkspace(const DesktopWorkspace&) = delete;
    DesktopWorkspace& operator=(const DesktopWorkspace&) = delete;

    // Backend.
    std::vector<std::shared_ptr<RunningApplication>> runningApplications() override;
    // At once, and empty, for an identifier no executable here has.
    std::vector<std::shared_ptr<RunningApplication>> runningApplicationsWithIdentifier(
        std::string_view bundleIdentifier) override;
    std::shared_ptr<RunningApplication> frontmostApplication() override;
    std::vector<Screen> screens() override;
    void open(std::vector<std::string> urls, std::optional<std::string> applicationPath,
        OpenConfiguration configuration, OpenCompletion completion) override;

    // The application of `pid`, or null when no such process runs.
    std::shared_ptr<RunningApplication> application(pid_t pid);
    // A window of `pid` was activated: it becomes frontmost (reported when it
    // was not), then its activation is reported. Nothing for a process that
    // does not run.
    void reportActivation(pid_t pid);
    // Also takes activations from the X11 active-window property of
    // `display` (empty: $DISPLAY), from a thread of its own. False when no X
    // server answers. Call once, at start-up.
    bool followActiveWindowProperty(const std::string& display = {});
    // Where the screens come from (the program asks its toolkit); none until
    // set.
    void setScreensProvider(std::function<std::vector<Screen>()> provider);

private:
    DesktopWorkspace();
    class State;
    std::shared_ptr<State> m_state;
};

} // namespace platform::workspace
