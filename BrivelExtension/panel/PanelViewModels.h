#pragma once

// The panel's view models: what its views show and everything the user can
// do in it. `ExtensionMainViewModel` owns the list and the header and takes
// each accepted search result; `SearchedApplicationsVStackViewModel` holds
// the rows and opens a clicked one in the store; `ExtensionHeaderViewModel`
// holds the title and query and carries out the logo menu and the close
// button.
//
//     ExtensionMainViewModel model(services);
//     model.update(TrackedBundleID::chrome, rows, "maps");
//     model.searchedApplicationsVStackViewModel().applicationTapped(rows[1]);
//
// Until the first update there is no host: a row click does nothing, and
// the menu and the close button act without an analytics event. Main thread
// only; the views observe the published fields.

#include "BrivelExtension/services/AnalyticsServiceProtocol.h"
#include "BrivelExtension/manager/ApplicationPromptManagerProtocol.h"
#include "BrivelExtension/services/DeepLinkOpener.h"
#include "BrivelExtension/hosts/TrackedBundleID.h"

#include "logging/Logger.h"
#include "platform/reactive/ObservableObjectPublisher.h"
#include "platform/reactive/Published.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::workspace {
class Workspace;
}

namespace BrivelExtension {

// One row: `title` is the application's call to action, `subtitle` its name.
struct SearchedApplicationViewModel {
    std::int64_t id = 0;
    std::int64_t navigationID = 0;
    std::string title;
    std::string subtitle;
    std::optional<std::string> iconUrl;

    bool operator==(const SearchedApplicationViewModel&) const = default;
};

// The host's name in analytics events ("Google Chrome", "Safari", ...).
std::string_view hostLabel(TrackedBundleID bundleID);

// The labels of the logo menu's analytics events: fixed, whatever the
// menu's localized titles.
inline constexpr std::string_view kTurnOffFor1DayLabel = "Turn off for 1 day";
inline constexpr std::string_view kTurnOffFor1WeekLabel = "Turn off for 1 week";
inline constexpr std::string_view kSettingsLabel = "Settings";
inline constexpr std::string_view kAskAIAssistantLabel = "Ask AI Assistant";

// What the view models act through; one set shared by all three.
struct PanelServices {
    std::shared_ptr<ApplicationPromptManagerProtocol> promptManager;
    std::shared_ptr<AnalyticsServiceProtocol> analyticsService;
    std::shared_ptr<DeepLinkOpenerProtocol> deeplinkOpener;
    std::shared_ptr<BrivelDiscoveryLauncher> discoveryLauncher;
    // Opens a clicked row's launch link.
    const platform::workspace::Workspace* workspace = nullptr;
    std::shared_ptr<Tracewell::Logger> logger;
};

class SearchedApplicationsVStackViewModel {
public:
    SearchedApplicationsVStackViewModel(PanelServices services, std::vector<SearchedApplicationViewModel> rows);

    platform::reactive::ObservableObjectPublisher objectWillChange;
    platform::reactive::Published<std::vector<SearchedApplicationViewModel>> searchedApplications;
    std::optional<TrackedBundleID> trackedApplicationBundleID;

    // A single click on `row`: marks the whole list as acted on for the
    // host, opens the row in the store, logs and reports it. Nothing
    // without a host.
    void applicationTapped(const SearchedApplicationViewModel& row);

private:
    PanelServices m_services;
};

class ExtensionHeaderViewModel {
public:
    explicit ExtensionHeaderViewModel(PanelServices services);

    platform::reactive::ObservableObjectPublisher objectWillChange;
    platform::reactive::Published<std::string> title;
    platform::reactive::Published<std::string> queryString;
    std::optional<TrackedBundleID> trackedApplicationBundleID;

    // The logo menu's entries and the close button.
    void turnOffFor1DayClicked();
    void turnOffFor1WeekClicked();
    void settingsClicked();
    void askAIAssistantClicked();
    void closeClicked();

private:
    void trackClickLogo(std::string_view label);

    PanelServices m_services;
};

class ExtensionMainViewModel {
public:
    explicit ExtensionMainViewModel(PanelServices services);

    ApplicationPromptManagerProtocol& promptManager() const { return *m_promptManager; }
    SearchedApplicationsVStackViewModel& searchedApplicationsVStackViewModel() { return m_list; }
    ExtensionHeaderViewModel& extensionHeaderViewModel() { return m_header; }

    // An accepted search result: rows, host, title and query.
    void update(TrackedBundleID bundleID, const std::vector<SearchedApplicationViewModel>& applications,
        const std::string& query);

private:
    std::shared_ptr<ApplicationPromptManagerProtocol> m_promptManager;
    SearchedApplicationsVStackViewModel m_list;
    ExtensionHeaderViewModel m_header;
};

} // namespace BrivelExtension
