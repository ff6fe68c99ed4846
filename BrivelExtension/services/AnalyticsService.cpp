/*
 * Turns each panel action into one string-to-string parameter map and hands it to a
 * QVXAnalyticsTracker made at construction. The network service is made first, because the
 * tracker's URL session wraps that service's session; the tracker also gets a defaults-backed
 * storage. Every event carries the search-extension category and its action name, plus whatever
 * labels and identifier that action has.
 */
#include "BrivelExtension/services/AnalyticsService.h"

#include "frameworks/BrivelAnalytics/QVXAnalyticsConstants.h"
#include "frameworks/BrivelAnalytics/QVXAnalyticsTracker.h"
#include "frameworks/BrivelAnalytics/QVXNetworkService.h"

#include <map>
#include <utility>
#include <vector>

namespace BrivelExtension {

namespace {

using namespace BrivelAnalytics;

using Parameters = std::vector<std::pair<std::string_view, std::string>>;

// Names are copied into owned strings. emplace keeps the first value when two names are equal, so
// a repeated name would lose the later value without notice.
std::map<std::string, std::string> dictionary(Parameters parameters)
{
    std::map<std::string, std::string> result;
    for (auto& [name, value] : parameters)
        result.emplace(std::string(name), std::move(value));
    return result;
}

std::string category() { return std::string(QVXAnalyticsEventCategorySearchExtension); }

} // namespace

AnalyticsService::AnalyticsService()
    : m_networkService(std::make_unique<QVXNetworkService>())
{
    // m_networkService is already set by the initialiser list, which this line needs, since the
    // wrapper takes that service's session.
    auto urlSession = std::make_shared<QVXAnalyticsURLSessionWrapper>(m_networkService->urlSession());
    auto storage = std::make_shared<QVXUserDefaultsAnalyticsStorage>();
    m_tracker = QVXAnalyticsTracker::trackerWithApplicationName("BrivelExtension", std::move(storage), std::move(urlSession));
}

AnalyticsService::~AnalyticsService() = default;

void AnalyticsService::trackClickApp(const std::string& secondLabel, std::int64_t applicationID)
{
    // The identifier is sent in decimal, so 42 becomes "42" and -7 becomes "-7".
    m_tracker->trackEventWithParameters(dictionary({
        { QVXAnalyticsParameterEventCategory, category() },
        { QVXAnalyticsParameterEventAction, std::string(QVXAnalyticsEventSearchExtensionClickApp) },
        { QVXAnalyticsParameterEventSecondLabel, secondLabel },
        { QVXAnalyticsParameterSearchExtensionApplicaitonID, std::to_string(applicationID) },
    }));
}

void AnalyticsService::trackClickClose(const std::string& secondLabel)
{
    m_tracker->trackEventWithParameters(dictionary({
        { QVXAnalyticsParameterEventCategory, category() },
        { QVXAnalyticsParameterEventAction, std::string(QVXAnalyticsEventSearchExtensionClickClose) },
        { QVXAnalyticsParameterEventSecondLabel, secondLabel },
    }));
}

void AnalyticsService::trackClickLogo(const std::string& secondLabel, const std::string& label)
{
    // Logo clicks are the only events with both the event label (the menu entry) and the second
    // label.
    m_tracker->trackEventWithParameters(dictionary({
        { QVXAnalyticsParameterEventCategory, category() },
        { QVXAnalyticsParameterEventAction, std::string(QVXAnalyticsEventSearchExtensionClickLogo) },
        { QVXAnalyticsParameterEventLabel, label },
        { QVXAnalyticsParameterEventSecondLabel, secondLabel },
    }));
}

} // namespace BrivelExtension
