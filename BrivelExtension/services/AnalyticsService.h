#pragma once

// AnalyticsService: reports the panel's actions to the store's analytics
// tracker, one parameter dictionary per action (category, action, then the
// labels and the application identifier that the action has).
//
// Made once by the application delegate; called on the main thread. Each call
// returns as soon as the tracker has the event; the tracker stores it on its
// own thread. Destroying the service stores what is still queued.
//
//     AnalyticsService analytics;
//     analytics.trackClickClose("Safari");

#include "BrivelExtension/services/AnalyticsServiceProtocol.h"

#include <memory>

namespace BrivelAnalytics {
class QVXAnalyticsTracker;
class QVXNetworkService;
}

namespace BrivelExtension {

class AnalyticsService final : public AnalyticsServiceProtocol {
public:
    AnalyticsService();
    ~AnalyticsService() override;

    AnalyticsService(const AnalyticsService&) = delete;
    AnalyticsService& operator=(const AnalyticsService&) = delete;

    void trackClickApp(const std::string& secondLabel, std::int64_t applicationID) override;
    void trackClickClose(const std::string& secondLabel) override;
    void trackClickLogo(const std::string& secondLabel, const std::string& label) override;

private:
    std::unique_ptr<BrivelAnalytics::QVXAnalyticsTracker> m_tracker;
    std::unique_ptr<BrivelAnalytics::QVXNetworkService> m_networkService;
};

} // namespace BrivelExtension
