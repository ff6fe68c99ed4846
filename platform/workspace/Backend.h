#pragma once

// Backend: what a desktop must provide for the workspace layer. One
// implementation per folder (`inmemory/` now; a desktop one later); code
// above the layer never names one.
//
// A backend answers look-ups and opens, and reports activations and changes
// of the frontmost application through the protected members below, from any
// thread; the layer fans them out to observers on their main queue. Every
// member may be called from any thread.

#include "platform/workspace/Observation.h"
#include "platform/workspace/OpenConfiguration.h"
#include "platform/workspace/RunningApplication.h"
#include "platform/workspace/Screen.h"

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::workspace {

using ApplicationHandler = std::function<void(std::shared_ptr<RunningApplication>)>;

class Backend {
public:
    virtual ~Backend() = default;

    // Every running application, in launch order; none terminated.
    virtual std::vector<std::shared_ptr<RunningApplication>> runningApplications() = 0;
    // Those with `bundleIdentifier`, in launch order. By default taken from
    // `runningApplications()`; a backend that can tell sooner answers itself.
    virtual std::vector<std::shared_ptr<RunningApplication>> runningApplicationsWithIdentifier(
        std::string_view bundleIdentifier);
    // The application in front, if any.
    virtual std::shared_ptr<RunningApplication> frontmostApplication() = 0;
    // Primary screen first.
    virtual std::vector<Screen> screens() = 0;
    // Opens `urls` with the application at `applicationPath`, or each with
    // its default handler when no path is given; with no URLs, launches the
    // application alone. The URLs are checked already. `completion` is called
    // once, from any thread, possibly inside this call (the layer posts it on).
    virtual void open(std::vector<std::string> urls, std::optional<std::string> applicationPath,
        OpenConfiguration configuration, OpenCompletion completion)
        = 0;

    // For the layer: handlers posted to `queue` for each report.
    Observation observeDidActivateApplication(dispatch::MainQueue& queue, ApplicationHandler handler);
    Observation observeFrontmostApplication(dispatch::MainQueue& queue, ApplicationHandler handler);

protected:
    // An application became active; null for a report that names none.
    void didActivateApplication(const std::shared_ptr<RunningApplication>& application);
    // The frontmost application is now `application` (null: none).
    void frontmostApplicationChanged(const std::shared_ptr<RunningApplication>& application);

private:
    class WatchList {
    public:
        Observation add(dispatch::MainQueue& queue, ApplicationHandler handler);
        void post(const std::shared_ptr<RunningApplication>& application);

    private:
        std::mutex m_mutex;
        // Guarded by m_mutex.
        std::vector<std::weak_ptr<detail::Watch<std::shared_ptr<RunningApplication>>>> m_watches;
    };

    WatchList m_didActivate;
    WatchList m_frontmost;
};

} // namespace platform::workspace
