#pragma once

// BrivelExtensionManager: the program's main road. It follows the active
// application, decides whether it is a host with a profile and whether the
// feature is on, builds a search-field observer on the host (retrying while
// the host's accessibility tree is not ready), turns the observed field text
// into searches of the store's service, and tells the panel what to do:
// show these applications for this query and host, hide, or move beside
// the field.
//
//     auto manager = BrivelExtensionManager::create({ .queue = queue, .accessibility = accessibility,
//         .appTracker = appTracker, .promptManager = promptManager, .factory = factory });
//     manager->onWindowAction = [&panel](const WindowAction& action) { panel.apply(action); };
//     manager->onWindowShouldReposition = [&panel](const PositionInfo& info) { panel.place(info); };
//     manager->start();
//
// Field values are throttled to one per 300 ms (the latest); a value of three
// or more user-perceived characters starts a search, anything else hides.
// Searches run in tasks of their own and are never awaited or cancelled,
// but only the newest one counts: an outcome whose search has been
// superseded by a newer search or by a hide is dropped, so a slow reply for
// "pho" neither replaces the rows for "photoshop" nor brings back a hidden
// panel. A failed search is logged and hides.
//
// Lives on the main thread: made, started and released there; the callbacks
// are always called there. Only a search request and its log lines run in
// the search's task, which starts on the main thread and goes on on the task
// pool from the request's first wait. The queue, the app tracker and the prompt manager must
// outlive the manager; pending retries and searches hold it weakly, and a
// search that ends after the manager has gone hands nothing back.

#include "BrivelExtension/tracking/AppTracker.h"
#include "BrivelExtension/tracking/ApplicationInfo.h"
#include "BrivelExtension/manager/ApplicationPromptManagerProtocol.h"
#include "BrivelExtension/manager/RetryAction.h"
#include "BrivelExtension/hosts/SearchFieldObserver.h"
#include "BrivelExtension/hosts/TrackedApplicationFactory.h"

#include "contracts/app-management/Application.h"

#include "platform/accessibility/Accessibility.h"
#include "platform/concurrency/Task.h"
#include "platform/reactive/AnyCancellable.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace platform::dispatch {
class MainQueue;
}

namespace BrivelExtension {

namespace detail {
class OutcomeSink;
}

class BrivelExtensionManager : public std::enable_shared_from_this<BrivelExtensionManager> {
public:
    using Application = ApplicationManagementInterface::Application;

    // Field values shorter than this (in user-perceived characters) are not
    // searched for.
    static constexpr std::size_t kMinimumQueryLength = 3;

    // Show the panel with these results for this query and host.
    struct Show {
        std::string query;
        // In the order the service sent them.
        std::vector<Application> applications;
        std::shared_ptr<const TrackedApplication> trackedApplication;
    };
    struct Hide { };
    using WindowAction = std::variant<Show, Hide>;

    // Where the host's window and focused field are, in the desktop's
    // coordinates (origin at the top-left corner of the primary screen, y
    // downwards).
    struct PositionInfo {
        std::shared_ptr<const TrackedApplication> application;
        CGRect applicationWindowFrame;
        CGRect searchFieldFrame;
    };

    // A search of the store's service for the query: the applications, or
    // the failure thrown.
    using SearchApplications = std::function<platform::concurrency::Task<std::vector<Application>>(std::string query)>;

    struct Environment {
        platform::dispatch::MainQueue& queue;
        platform::accessibility::Accessibility accessibility;
        // The active-application stream; subscribed by `start`.
        std::shared_ptr<AppTracker> appTracker;
        std::shared_ptr<ApplicationPromptManagerProtocol> promptManager;
        TrackedApplicationFactory factory;
        // By default through the program's shared IPC client.
        SearchApplications search = {};
        // This program's own bundle identifier: activating it changes
        // nothing.
        std::optional<std::string> mainBundleIdentifier = {};
    };

    // Registers the turn-off action on the prompt manager (holding the
    // manager weakly).
    static std::shared_ptr<BrivelExtensionManager> create(Environment environment);

    // Outcomes of searches still in flight are no longer handed back.
    ~BrivelExtensionManager();
    BrivelExtensionManager(const BrivelExtensionManager&) = delete;
    BrivelExtensionManager& operator=(const BrivelExtensionManager&) = delete;

    // Subscribes to the active-application stream. Call once.
    void start();

    // Set by the panel controller; called on the main thread when set.
    std::function<void(const WindowAction&)> onWindowAction;
    std::function<void(const PositionInfo&)> onWindowShouldReposition;

    // The steps below are the manager's own, public for the start-up's
    // wiring and for tests.
    // One value of the active-application stream.
    void handleActiveApplication(const ApplicationInfo& application);
    // Makes the observer for `profile` and subscribes to its streams; throws
    // what the observer's creation throws.
    std::unique_ptr<SearchFieldObserver> setUpSearchFieldObserver(std::shared_ptr<const TrackedApplication> profile);
    // Starts a search for `query` in a task of its own. The task's first
    // steps run here, up to the request's first wait: its log line and
    // handing the request to the client.
    void searchApplications(std::string query);
    // A search's outcome, handed back on the main queue: shown when it is
    // the newest search's and has results and a host is current; a hide
    // otherwise (empty, failed); dropped when superseded.
    void applySearchOutcome(std::uint64_t search, const std::string& query, std::vector<Application> applications);

    const std::shared_ptr<const TrackedApplication>& currentTrackedApplication() const { return m_currentTrackedApplication; }
    bool isObserving() const { return m_searchFieldObserver != nullptr; }
    bool hasPendingObserverSetUp() const { return m_setupSearchFieldObserverAction != nullptr; }

private:
    explicit BrivelExtensionManager(Environment environment);

    void turnedOff();
    // Hides the panel; what searches are in flight no longer count.
    void hide();
    void dropObservation();

    Environment m_environment;
    // Where searches hand their outcomes to the main queue, until the
    // manager goes.
    std::shared_ptr<detail::OutcomeSink> m_outcomes;
    std::vector<platform::reactive::AnyCancellable> m_appTrackerCancellable;
    std::shared_ptr<const TrackedApplication> m_currentTrackedApplication;
    std::unique_ptr<SearchFieldObserver> m_searchFieldObserver;
    std::vector<platform::reactive::AnyCancellable> m_cancellables;
    std::shared_ptr<RetryAction> m_setupSearchFieldObserverAction;
    // The newest search sent or hide made; an outcome of an older search is
    // stale. Main thread only.
    std::uint64_t m_latestSearch = 0;
};

} // namespace BrivelExtension
