#pragma once

// RunningApplication: one process of an application on the desktop, as long
// as it runs and after.
//
// Backends make one object per process life and hand out that same object
// every time, so two references to it compare equal as pointers. The
// descriptive fields are fixed at launch; `isTerminated` becomes true once,
// when the process ends.
//
//     auto watch = application->observeTermination(queue, [weak] { if (auto self = weak.lock()) self->lost();
//     });
//
// Termination is never missed: observing an application that has already
// ended reports at once (posted to the queue), so a process that ends between
// a look-up and the observation still reports. Every member is safe from any
// thread; handlers run on the main queue given.

#include "platform/workspace/Observation.h"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace platform::dispatch {
class MainQueue;
}

namespace platform::workspace {

struct ApplicationDescription {
    pid_t processIdentifier = 0;
    std::optional<std::string> bundleIdentifier {};
    std::optional<std::string> localizedName {};
    // "CFBundleShortVersionString" and "CFBundleVersion", where the desktop
    // knows them.
    std::optional<std::string> bundleShortVersion {};
    std::optional<std::string> bundleVersion {};
    // The executable, where known.
    std::optional<std::string> executablePath {};
};

class RunningApplication {
public:
    explicit RunningApplication(ApplicationDescription description);
    RunningApplication(const RunningApplication&) = delete;
    RunningApplication& operator=(const RunningApplication&) = delete;

    pid_t processIdentifier() const noexcept { return m_description.processIdentifier; }
    const std::optional<std::string>& bundleIdentifier() const noexcept
    {
        return m_description.bundleIdentifier;
    }
    const std::optional<std::string>& localizedName() const noexcept { return m_description.localizedName; }
    const std::optional<std::string>& bundleShortVersion() const noexcept
    {
        return m_description.bundleShortVersion;
    }
    const std::optional<std::string>& bundleVersion() const noexcept { return m_description.bundleVersion; }
    const std::optional<std::string>& executablePath() const noexcept { return m_description.executablePath; }

    bool isTerminated() const;

    // Calls `handler` once on `queue` when the process has ended, or, when it
    // has ended already, soon after this call (never inside it). Releasing
    // the observation stops it, even when the call is already posted. The
    // queue must outlive the observation.
    [[nodiscard]] Observation observeTermination(dispatch::MainQueue& queue, std::function<void()> handler);

    // For backends: the process has ended. Later calls do nothing.
    void markTerminated();

private:
    const ApplicationDescription m_description;
    mutable std::mutex m_mutex;
    // Guarded by m_mutex.
    bool m_terminated = false;
    std::vector<std::weak_ptr<detail::Watch<>>> m_watches;
};

} // namespace platform::workspace
