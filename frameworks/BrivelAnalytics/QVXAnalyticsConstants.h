#pragma once

// The parameter names and event values of the store's analytics events.
//
//     tracker->trackEventWithParameters({
//         { std::string(QVXAnalyticsParameterEventCategory), std::string(QVXAnalyticsEventCategorySearchExtension) },
//         { std::string(QVXAnalyticsParameterEventAction), std::string(QVXAnalyticsEventSearchExtensionClickClose) },
//     });

#include <string_view>

namespace BrivelAnalytics {

// Parameter names.
inline constexpr std::string_view QVXAnalyticsParameterEventCategory = "event_category";
inline constexpr std::string_view QVXAnalyticsParameterEventAction = "event_action";
inline constexpr std::string_view QVXAnalyticsParameterEventLabel = "event_label";
inline constexpr std::string_view QVXAnalyticsParameterEventSecondLabel = "event_second_label";
inline constexpr std::string_view QVXAnalyticsParameterSearchExtensionApplicaitonID = "search_extension_application_id";

// Category of the search extension's events.
inline constexpr std::string_view QVXAnalyticsEventCategorySearchExtension = "search_extension";

// Actions of the search extension's events.
inline constexpr std::string_view QVXAnalyticsEventSearchExtensionClickApp = "search_extension_click_app";
inline constexpr std::string_view QVXAnalyticsEventSearchExtensionClickClose = "search_extension_click_close";
inline constexpr std::string_view QVXAnalyticsEventSearchExtensionClickLogo = "search_extension_click_logo";

} // namespace BrivelAnalytics
