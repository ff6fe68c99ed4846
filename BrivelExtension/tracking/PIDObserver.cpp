#include "BrivelExtension/tracking/PIDObserver.h"

#include <chrono>

namespace BrivelExtension {

std::shared_ptr<PIDObserver> PIDObserver::create(std::string bundleID, double waitUntilIterval,
    platform::workspace::Workspace workspace, platform::dispatch::MainQueue& queue)
{
    return std::shared_ptr<PIDObserver>(
        new PIDObserver(std::move(bundleID), waitUntilIterval, std::move(workspace), queue));
}

PIDObserver::PIDObserver(std::string bundleID, double waitUntilIterval,
    platform::workspace::Workspace workspace, platform::dispatch::MainQueue& queue)
    : m_bundleID(std::move(bundleID))
    , m_waitUntilIterval(waitUntilIterval)
    , m_workspace(std::move(workspace))
    , m_queue(queue)
{
}

std::shared_ptr<platform::workspace::RunningApplication> PIDObserver::findRunningApplication() const
{
    auto found = m_workspace.runningApplications(m_bundleID);
    return found.empty() ? nullptr : found.front();
}

void PIDObserver::startObserving()
{
    auto application = findRunningApplication();
    if (!application)
        return;
    m_waitUntilRelaunchTimer.invalidate();
    m_pidSubject.send(application->processIdentifier());
    // Reported even when it ended just now, between the lookup and here.
    m_appTerminationObservation = application->observeTermination(m_queue, [weak = weak_from_this()] {
        if (auto self = weak.lock())
            self->applicationTerminated();
    });
    m_runningApplication = std::move(application);
}

void PIDObserver::applicationTerminated()
{
    m_appTerminationObservation.cancel();
    m_runningApplication.reset();
    // Nothing runs under the old pid any more: publishing none keeps a
    // status change in the gap from pairing trust with the ended process.
    m_pidSubject.send(std::nullopt);
    waitForRelaunch();
}

void PIDObserver::waitForRelaunch()
{
    if (m_waitUntilRelaunchTimer.isValid())
        return;
    auto interval = std::chrono::duration_cast<platform::dispatch::Duration>(
        std::chrono::duration<double>(m_waitUntilIterval));
    m_waitUntilRelaunchTimer = m_queue.scheduleRepeatingTimer(interval, [weak = weak_from_this()] {
        if (auto self = weak.lock())
            self->startObserving();
    });
}

} // namespace BrivelExtension
