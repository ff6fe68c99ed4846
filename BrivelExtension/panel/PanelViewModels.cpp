/*
 * Implements the panel's view models over one shared `PanelServices`. A row click marks the whole
 * shown list for the host, opens the row's launch URL, logs and reports it. The header's menu
 * entries turn the prompt off for a period, open preferences, or open the AI assistant with the
 * current query, each followed by a fixed analytics label. The close button turns the prompt off
 * for an hour. `ExtensionMainViewModel::update` pushes the host, rows, title and query into the
 * two child models.
 */
#include "BrivelExtension/panel/PanelViewModels.h"

#include "BrivelExtension/panel/LocalizedText.h"

#include "platform/workspace/Workspace.h"

namespace BrivelExtension {

using Tracewell::LogLevel;

// A value outside the four cases falls through to an empty label.
std::string_view hostLabel(TrackedBundleID bundleID)
{
    switch (bundleID) {
    case TrackedBundleID::chrome:
        return "Google Chrome";
    case TrackedBundleID::safari:
        return "Safari";
    case TrackedBundleID::appStore:
        return "App Store";
    case TrackedBundleID::spotlight:
        return "Spotlight";
    }
    return "";
}

// `objectWillChange` is declared before `searchedApplications` in the class, so it is built first
// and can be handed to the published field; changing that declaration order would pass an unbuilt
// publisher.
SearchedApplicationsVStackViewModel::SearchedApplicationsVStackViewModel(
    PanelServices services, std::vector<SearchedApplicationViewModel> rows)
    : searchedApplications(std::move(rows), objectWillChange)
    , m_services(std::move(services))
{
}

void SearchedApplicationsVStackViewModel::applicationTapped(const SearchedApplicationViewModel& row)
{
    // Returns before marking anything or opening the row, so a click before the first update has
    // no effect.
    if (!trackedApplicationBundleID)
        return;
    // Every shown row's ID goes in, not only the clicked one, so the prompt rule then refuses this
    // whole list for this host.
    std::vector<std::int64_t> ids;
    for (const auto& shown : searchedApplications.value())
        ids.push_back(shown.id);
    m_services.promptManager->markShown(ids, *trackedApplicationBundleID);

    // The workspace refuses text that is no URL; its completion logs that
    // like any other failure to open.
    auto logger = m_services.logger;
    // Built now and captured by value, because the completion may run after `row` is gone.
    auto failure = "fail launch app with ID(" + std::to_string(row.id);
    // Only the error argument of the completion is used; a launch that succeeds logs nothing here.
    m_services.workspace->openURL(launchURL(row.id), [logger, failure](auto, platform::foundation::ErrorPointer error) {
        if (error)
            logger->log(*error, failure);
    });

    // Written right after the open is requested, before its completion reports.
    m_services.logger->log(LogLevel::info,
        "BrivelExtension Open BrivelDiscovery for application: " + row.subtitle + " with ID: " + std::to_string(row.id)
            + ", navigationID: " + std::to_string(row.navigationID));
    m_services.analyticsService->trackClickApp(std::string(hostLabel(*trackedApplicationBundleID)), row.id);
}

// Title and query stay empty until the first update.
ExtensionHeaderViewModel::ExtensionHeaderViewModel(PanelServices services)
    : title("", objectWillChange)
    , queryString("", objectWillChange)
    , m_services(std::move(services))
{
}

// Without a host no event is sent, but the menu action itself has already run.
void ExtensionHeaderViewModel::trackClickLogo(std::string_view label)
{
    if (trackedApplicationBundleID)
        m_services.analyticsService->trackClickLogo(std::string(hostLabel(*trackedApplicationBundleID)), std::string(label));
}

void ExtensionHeaderViewModel::turnOffFor1DayClicked()
{
    m_services.promptManager->turnOff(kTurnOffForOneDay);
    trackClickLogo(kTurnOffFor1DayLabel);
}

void ExtensionHeaderViewModel::turnOffFor1WeekClicked()
{
    m_services.promptManager->turnOff(kTurnOffForOneWeek);
    trackClickLogo(kTurnOffFor1WeekLabel);
}

void ExtensionHeaderViewModel::settingsClicked()
{
    m_services.discoveryLauncher->openPreferences();
    m_services.logger->log(LogLevel::info, "Open preferences");
    trackClickLogo(kSettingsLabel);
}

void ExtensionHeaderViewModel::askAIAssistantClicked()
{
    auto logger = m_services.logger;
    // Passes the query as it is at the moment of the click; the completion logs either the failure
    // or a success line.
    m_services.deeplinkOpener->open(queryString.value(), [logger](platform::foundation::ErrorPointer error) {
        if (error)
            logger->log(*error, "Ask AI Assistant failure");
        else
            logger->log(LogLevel::info, "Ask AI Assistant");
    });
    trackClickLogo(kAskAIAssistantLabel);
}

void ExtensionHeaderViewModel::closeClicked()
{
    // Closing turns the prompt off for an hour and is reported as a close event, not a logo menu
    // event.
    m_services.promptManager->turnOff(kTurnOffForOneHour);
    if (trackedApplicationBundleID)
        m_services.analyticsService->trackClickClose(std::string(hostLabel(*trackedApplicationBundleID)));
}

// The list starts with no rows; each child model keeps its own copy of the same services.
ExtensionMainViewModel::ExtensionMainViewModel(PanelServices services)
    : m_promptManager(services.promptManager)
    , m_list(services, {})
    , m_header(services)
{
}

void ExtensionMainViewModel::update(
    TrackedBundleID bundleID, const std::vector<SearchedApplicationViewModel>& applications, const std::string& query)
{
    m_list.trackedApplicationBundleID = bundleID;
    m_list.searchedApplications.set(applications);
    m_header.trackedApplicationBundleID = bundleID;
    // Fewer than 2 rows, including 0, gives the one-app title; 2 or more rows give the
    // multiple-apps title.
    m_header.title.set(localizedText(
        applications.size() < 2 ? LocalizedTextKey::titleOneApp : LocalizedTextKey::titleMultipleApps));
    m_header.queryString.set(query);
}

} // namespace BrivelExtension
