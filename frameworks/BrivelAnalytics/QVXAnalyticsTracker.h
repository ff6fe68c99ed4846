#pragma once

// QVXAnalyticsTracker: takes the program's analytics events and keeps them in
// the local store.
//
// trackEventWithParameters() returns at once: the event, stamped with the
// current date and the tracker's application name, is queued and stored by
// the tracker's own thread, batched with whatever else is queued. Nothing is
// sent over the network (no analytics service exists here; see
// QVXNetworkService.h). A batch that cannot be stored is logged on the module
// logger and dropped; the caller never learns of it, as it never learns of
// delivery.
//
// Calls may come from any thread. Destroying the tracker stores what is
// queued, then ends its thread.
//
//     BrivelAnalytics::QVXNetworkService networkService;
//     auto tracker = BrivelAnalytics::QVXAnalyticsTracker::trackerWithApplicationName("BrivelExtension",
//         std::make_shared<BrivelAnalytics::QVXUserDefaultsAnalyticsStorage>(),
//         std::make_shared<BrivelAnalytics::QVXAnalyticsURLSessionWrapper>(networkService.urlSession()));
//     tracker->trackEventWithParameters({ { "event_action", "search_extension_click_close" } });

#include "frameworks/BrivelAnalytics/QVXAnalyticsURLSessionWrapper.h"
#include "frameworks/BrivelAnalytics/QVXUserDefaultsAnalyticsStorage.h"

#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace BrivelAnalytics {

class QVXAnalyticsTracker {
public:
    static std::unique_ptr<QVXAnalyticsTracker> trackerWithApplicationName(std::string applicationName,
        std::shared_ptr<QVXUserDefaultsAnalyticsStorage> analyticsStorage,
        std::shared_ptr<QVXAnalyticsURLSessionWrapper> urlSession);

    ~QVXAnalyticsTracker();

    QVXAnalyticsTracker(const QVXAnalyticsTracker&) = delete;
    QVXAnalyticsTracker& operator=(const QVXAnalyticsTracker&) = delete;

    // Queues one event; returns without waiting for it to be stored.
    void trackEventWithParameters(std::map<std::string, std::string> parameters);

    // Waits until every event queued before the call is stored (or dropped).
    // For shutdown paths and tests; never call it from the main thread's
    // event handling.
    void flush();

    const std::string& applicationName() const { return m_applicationName; }
    const std::shared_ptr<QVXUserDefaultsAnalyticsStorage>& analyticsStorage() const { return m_analyticsStorage; }

private:
    QVXAnalyticsTracker(std::string applicationName, std::shared_ptr<QVXUserDefaultsAnalyticsStorage> analyticsStorage,
        std::shared_ptr<QVXAnalyticsURLSessionWrapper> urlSession);

    void run();

    const std::string m_applicationName;
    const std::shared_ptr<QVXUserDefaultsAnalyticsStorage> m_analyticsStorage;
    const std::shared_ptr<QVXAnalyticsURLSessionWrapper> m_urlSession;

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<QVXAnalyticsEvent> m_queue; // guarded by m_mutex
    std::uint64_t m_queuedCount = 0; // guarded by m_mutex; events ever queued
    std::uint64_t m_doneCount = 0; // guarded by m_mutex; events stored or dropped
    bool m_stopping = false; // guarded by m_mutex
    std::thread m_thread; // last: started once the fields above exist
};

} // namespace BrivelAnalytics
