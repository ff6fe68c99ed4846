#pragma once

// InMemoryWorkspace: a scriptable desktop workspace for tests and the demo.
// The script launches, activates and terminates applications and sets the
// screens; opens are recorded and answered as scripted, or handed to a
// ProcessOpener when one is set.
//
//     auto desktop = InMemoryWorkspace::create();
//     auto chrome = desktop->launch({ .processIdentifier = 42, .bundleIdentifier = "com.google.Chrome" });
//     desktop->activate(42);   // frontmost change, then did-activate
//     desktop->terminate(42);  // termination observers, frontmost becomes none
//
// Reports reach observers on their queues in the order the script made them.
// Thread-safe.

#include "platform/workspace/Backend.h"

#include <mutex>

namespace platform::workspace {

class ProcessOpener;

struct OpenRequest {
    std::vector<std::string> urls;
    std::optional<std::string> applicationPath;
    OpenConfiguration configuration;
};

class InMemoryWorkspace final : public Backend {
public:
    static std::shared_ptr<InMemoryWorkspace> create();

    // Backend.
    std::vector<std::shared_ptr<RunningApplication>> runningApplications() override;
    std::shared_ptr<RunningApplication> frontmostApplication() override;
    std::vector<Screen> screens() override;
    void open(std::vector<std::string> urls, std::optional<std::string> applicationPath,
        OpenConfiguration configuration, OpenCompletion completion) override;

    // Script.
    std::shared_ptr<RunningApplication> launch(ApplicationDescription description);
    // Brings `pid` to the front (a frontmost change when it was not) and
    // reports its activation. Nothing when no such application runs.
    void activate(pid_t pid);
    // An activation report that names no application.
    void postActivationWithoutApplication();
    // The process ends: it leaves the list, its termination is reported, and
    // when it was in front no application is.
    void terminate(pid_t pid);
    void setScreens(std::vector<Screen> screens);

    // Opens: every request so far; the error the next ones fail with (null:
    // they succeed; an application opened by path is then launched with the
    // next free process identifier); or a real opener to hand them to.
    std::vector<OpenRequest> openRequests() const;
    void setOpenResult(foundation::ErrorPointer error);
    void setOpener(std::shared_ptr<ProcessOpener> opener);

private:
    InMemoryWorkspace() = default;
    std::vector<std::shared_ptr<RunningApplication>>::iterator findLocked(pid_t pid);

    mutable std::mutex m_mutex;
    // Guarded by m_mutex.
    std::vector<std::shared_ptr<RunningApplication>> m_running;
    std::shared_ptr<RunningApplication> m_frontmost;
    std::vector<Screen> m_screens;
    std::vector<OpenRequest> m_openRequests;
    foundation::ErrorPointer m_openResult;
    std::shared_ptr<ProcessOpener> m_opener;
    pid_t m_nextPid = 100'000;
    // Held while reporting, so that reports leave in script order.
    std::mutex m_reportMutex;
};

} // namespace platform::workspace
