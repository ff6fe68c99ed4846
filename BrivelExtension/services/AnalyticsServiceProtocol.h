#pragma once

// AnalyticsServiceProtocol: how the panel's view models report the user's
// actions as analytics events. AnalyticsService hands them to the store's
// tracker; AnalyticsServiceMock drops them.
//
// Called on the main thread. No operation fails or waits for delivery.
//
//     analyticsService.trackClickApp("Safari", 42);

#include <cstdint>
#include <string>

namespace BrivelExtension {

class AnalyticsServiceProtocol {
public:
    virtual ~AnalyticsServiceProtocol() = default;

    // A click on a suggested application: the host's label and the
    // application's identifier.
    virtual void trackClickApp(const std::string& secondLabel, std::int64_t applicationID) = 0;
    // A click on the panel's close button.
    virtual void trackClickClose(const std::string& secondLabel) = 0;
    // A choice in the panel's logo menu; `label` names the entry.
    virtual void trackClickLogo(const std::string& secondLabel, const std::string& label) = 0;
};

} // namespace BrivelExtension
