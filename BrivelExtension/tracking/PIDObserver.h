#pragma once

// PIDObserver: follows the process of one application, found by bundle
// identifier, and finds it again after it ends.
//
// States: no process (after creation; `pidSubject` holds none); following
// (a lookup found the application: its pid is published and its termination
// watched); waiting for relaunch (it ended: none is published and a lookup
// runs every `waitUntilIterval` seconds until one finds it again).
//
//     auto observer = PIDObserver::create("com.apple.Spotlight", 2.0, workspace, queue);
//     observer->startObserving();
//     if (!observer->runningApplication()) observer->waitForRelaunch();
//
// Everything on the main thread; termination and the poll come on the main
// queue. Releasing the observer stops the poll.

#include "platform/dispatch/MainQueue.h"
#include "platform/reactive/Publisher.h"
#include "platform/workspace/Workspace.h"

#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>

namespace BrivelExtension {

class PIDObserver : public std::enable_shared_from_this<PIDObserver> {
public:
    static std::shared_ptr<PIDObserver> create(std::string bundleID, double waitUntilIterval,
        platform::workspace::Workspace workspace, platform::dispatch::MainQueue& queue);

    PIDObserver(const PIDObserver&) = delete;
    PIDObserver& operator=(const PIDObserver&) = delete;

    // The followed process; none while there is none. Never fails.
    const platform::reactive::CurrentValueSubject<std::optional<pid_t>>& pidSubject() const noexcept
    {
        return m_pidSubject;
    }
    const std::string& bundleID() const noexcept { return m_bundleID; }
    double waitUntilIterval() const noexcept { return m_waitUntilIterval; }
    const std::shared_ptr<platform::workspace::RunningApplication>& runningApplication() const noexcept
    {
        return m_runningApplication;
    }
    bool isWaitingForRelaunch() const noexcept { return m_waitUntilRelaunchTimer.isValid(); }

    // Looks the application up; when it runs, stops the poll, publishes its
    // pid and watches for its end. Finding nothing changes nothing.
    void startObserving();
    // The first running application with the bundle identifier.
    std::shared_ptr<platform::workspace::RunningApplication> findRunningApplication() const;
    // Starts the poll, unless it runs.
    void waitForRelaunch();

private:
    PIDObserver(std::string bundleID, double waitUntilIterval, platform::workspace::Workspace workspace,
        platform::dispatch::MainQueue& queue);

    void applicationTerminated();

    platform::reactive::CurrentValueSubject<std::optional<pid_t>> m_pidSubject { std::nullopt };
    const std::string m_bundleID;
    const double m_waitUntilIterval;
    std::shared_ptr<platform::workspace::RunningApplication> m_runningApplication;
    platform::workspace::Observation m_appTerminationObservation;
    platform::dispatch::Timer m_waitUntilRelaunchTimer;
    platform::workspace::Workspace m_workspace;
    platform::dispatch::MainQueue& m_queue;
};

} // namespace BrivelExtension
