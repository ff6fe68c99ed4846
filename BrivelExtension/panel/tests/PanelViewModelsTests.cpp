/*
 * Tests the panel's view models through a shared fixture. Each test builds an
 * ExtensionMainViewModel over the fixture's services and drives it through update and the list's
 * or header's click handlers. It then drains the fixture's queue so deferred work runs, and checks
 * what the fixture recorded: prompt-manager marks and turn-offs, opened URLs and open requests,
 * log lines and analytics events. Tests whose cases must not see each other's recordings build a
 * fresh fixture and model per case.
 */
#include "BrivelExtension/panel/PanelViewModels.h"

#include "BrivelExtension/tests/PanelFixture.h"

#include <gtest/gtest.h>

#include <functional>

using namespace BrivelExtension;
using namespace BrivelExtension::testing;
using Tracewell::LogLevel;

namespace {

// Declaration order matters: `model` is built before `list` and `header` take references into it,
// and `services` comes from the PanelFixture base, which is built before any member.
class PanelViewModelsTest : public ::testing::Test, protected PanelFixture {
protected:
    ExtensionMainViewModel model { services };
    SearchedApplicationsVStackViewModel& list = model.searchedApplicationsVStackViewModel();
    ExtensionHeaderViewModel& header = model.extensionHeaderViewModel();
};

} // namespace

// These labels are the middle field of the analytics events checked below, as in "app|Google
// Chrome|-9".
TEST(PanelHostLabel, NamesEachHostForAnalytics)
{
    EXPECT_EQ(hostLabel(TrackedBundleID::chrome), "Google Chrome");
    EXPECT_EQ(hostLabel(TrackedBundleID::safari), "Safari");
    EXPECT_EQ(hostLabel(TrackedBundleID::appStore), "App Store");
    EXPECT_EQ(hostLabel(TrackedBundleID::spotlight), "Spotlight");
}

// One model serves every case, so each update must replace the rows, host, query and title left by
// the previous one.
TEST_F(PanelViewModelsTest, UpdateSetsRowsHostsQueryAndTheTitleByRowCount)
{
    struct Case {
        std::size_t rows;
        std::string title;
    };
    // The title switches on the row count alone: 0 and 1 rows share the first title, 2 and 5 the
    // second.
    const Case cases[] = {
        { 0, "There's an app for that!" },
        { 1, "There's an app for that!" },
        { 2, "These apps can help!" },
        { 5, "These apps can help!" },
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.rows);
        std::vector<SearchedApplicationViewModel> rows;
        for (std::size_t i = 0; i < entry.rows; ++i)
            rows.push_back(row(static_cast<std::int64_t>(i)));
        model.update(TrackedBundleID::safari, rows, "maps " + std::to_string(entry.rows));
        EXPECT_EQ(list.searchedApplications.value(), rows);
        EXPECT_EQ(list.trackedApplicationBundleID, TrackedBundleID::safari);
        EXPECT_EQ(header.trackedApplicationBundleID, TrackedBundleID::safari);
        EXPECT_EQ(header.title.value(), entry.title);
        EXPECT_EQ(header.queryString.value(), "maps " + std::to_string(entry.rows));
    }
}

// Two identical updates still notify every time. The list is told once per update (2) and the
// header twice per update (4), so the published values do not filter out equal assignments.
TEST_F(PanelViewModelsTest, EachPublishedAssignmentTellsTheViewsEvenWhenEqual)
{
    int listChanges = 0;
    int headerChanges = 0;
    auto a = list.objectWillChange.sink([&](auto) { ++listChanges; });
    auto b = header.objectWillChange.sink([&](auto) { ++headerChanges; });
    model.update(TrackedBundleID::chrome, { row(1) }, "q");
    model.update(TrackedBundleID::chrome, { row(1) }, "q");
    EXPECT_EQ(listChanges, 2);
    EXPECT_EQ(headerChanges, 4);
}

// The rows are set straight into the list without update, so no host is known. Even after the
// queue drains, the tap leaves no mark, URL, log line or event.
TEST_F(PanelViewModelsTest, RowClickBeforeAnyUpdateDoesNothing)
{
    list.searchedApplications.set({ row(1), row(2) });
    list.applicationTapped(row(2));
    queue.runUntilIdle();
    EXPECT_TRUE(promptManager->marks.empty());
    EXPECT_TRUE(openedURLs().empty());
    EXPECT_TRUE(capture->lines().empty());
    EXPECT_TRUE(analytics->events.empty());
}

TEST_F(PanelViewModelsTest, RowClickMarksTheWholeListOpensTheRowLogsAndReportsIt)
{
    // The middle row has a negative ID and its own title. They must reach the launch URL, the log
    // line and the event unchanged, while the mark holds all three IDs in list order with the
    // host.
    model.update(TrackedBundleID::chrome, { row(7), row(-9, "Edit photos", "Pixel"), row(11) }, "photo");
    list.applicationTapped(list.searchedApplications.value()[1]);
    queue.runUntilIdle();

    ASSERT_EQ(promptManager->marks.size(), 1u);
    EXPECT_EQ(promptManager->marks[0], (RecordingPromptManager::Mark { { 7, -9, 11 }, TrackedBundleID::chrome }));
    EXPECT_EQ(openedURLs(), std::vector<std::string> { "brivel://launch/-9" });
    EXPECT_EQ(capture->count(LogLevel::info, "BrivelExtension Open BrivelDiscovery for application: Pixel with ID: -9, navigationID: 991"), 1u);
    EXPECT_EQ(analytics->events, std::vector<std::string> { "app|Google Chrome|-9" });
    EXPECT_EQ(capture->countWhere([](const auto& line) { return line.level == LogLevel::error; }), 0u);
}

// The open fails before the tap. The error's localized description ends up in the single error
// line, and the mark and event are still recorded, so neither waits for the launch to succeed.
TEST_F(PanelViewModelsTest, AFailedLaunchLogsOneErrorAndKeepsTheMark)
{
    desktop->setOpenResult(platform::foundation::Error::make(platform::foundation::Error("test", 1,
        { { std::string(platform::foundation::NSLocalizedDescriptionKey), "no handler for brivel:" } })));
    model.update(TrackedBundleID::safari, { row(42) }, "maps");
    list.applicationTapped(row(42));
    queue.runUntilIdle();
    EXPECT_EQ(capture->count(LogLevel::error, "fail launch app with ID(42: no handler for brivel:"), 1u);
    EXPECT_EQ(promptManager->marks.size(), 1u);
    EXPECT_EQ(analytics->events, std::vector<std::string> { "app|Safari|42" });
}

// Every header action runs with and without a host, each on a fresh fixture. Turn-offs and URLs
// are the same either way, and only the analytics event needs the host. Durations are in seconds:
// 86400 is one day, 604800 one week, and 3600 one hour for close.
TEST_F(PanelViewModelsTest, MenuAndCloseActionsTurnOffOpenAndReportOnlyWithAHost)
{
    struct Case {
        const char* name;
        std::function<void(ExtensionHeaderViewModel&)> action;
        std::vector<double> turnOffs;
        std::vector<std::string> urls;
        std::string event;
    };
    const Case cases[] = {
        { "1 day", [](auto& h) { h.turnOffFor1DayClicked(); }, { 86400 }, {}, "logo|App Store|Turn off for 1 day" },
        { "1 week", [](auto& h) { h.turnOffFor1WeekClicked(); }, { 604800 }, {}, "logo|App Store|Turn off for 1 week" },
        { "settings", [](auto& h) { h.settingsClicked(); }, {}, { "briveldiscovery://open_preferences" },
            "logo|App Store|Settings" },
        { "assistant", [](auto& h) { h.askAIAssistantClicked(); }, {}, { "brivelAssistant://open?search=a%26b%3Dc" },
            "logo|App Store|Ask AI Assistant" },
        { "close", [](auto& h) { h.closeClicked(); }, { 3600 }, {}, "close|App Store" },
    };
    for (bool withHost : { false, true }) {
        for (const auto& entry : cases) {
            SCOPED_TRACE(std::string(entry.name) + (withHost ? " with host" : " without host"));
            PanelFixture fixture;
            ExtensionMainViewModel fresh(fixture.services);
            auto& freshHeader = fresh.extensionHeaderViewModel();
            // The query is set directly so the assistant has one in the case without a host.
            // "a&b=c" appears percent-encoded as a%26b%3Dc in the assistant URL.
            freshHeader.queryString.set("a&b=c");
            if (withHost)
                fresh.update(TrackedBundleID::appStore, { row(1) }, "a&b=c");
            entry.action(freshHeader);
            fixture.queue.runUntilIdle();
            EXPECT_EQ(fixture.promptManager->turnOffs, entry.turnOffs);
            EXPECT_EQ(fixture.openedURLs(), entry.urls);
            EXPECT_EQ(fixture.analytics->events,
                withHost ? std::vector<std::string> { entry.event } : std::vector<std::string> {});
            EXPECT_TRUE(fixture.promptManager->marks.empty());
        }
    }
}

// Spaces in the query become %20. The open request names the assistant application under the
// fixture's support folder, not just the URL.
TEST_F(PanelViewModelsTest, AssistantOpensTheAppUnderApplicationSupportAndLogsTheOutcome)
{
    model.update(TrackedBundleID::chrome, { row(1) }, "maps near me");
    header.askAIAssistantClicked();
    queue.runUntilIdle();
    auto requests = desktop->openRequests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].urls, std::vector<std::string> { "brivelAssistant://open?search=maps%20near%20me" });
    EXPECT_EQ(requests[0].applicationPath, "/home/user/.local/share/Brivel/LaunchAgents/BrivelAssistant.app");
    EXPECT_EQ(capture->count(LogLevel::info, "Ask AI Assistant"), 1u);
}

// The event is sent during the click itself and is checked before the queue drains. The failure
// line appears only after draining, and neither an empty query nor a missing support folder
// produces an open request.
TEST_F(PanelViewModelsTest, AssistantFailuresAreLoggedAfterTheEventWasSent)
{
    struct Case {
        std::string query;
        std::optional<std::string> folder;
        std::string line;
    };
    const Case cases[] = {
        { "", "/home/user/.local/share", "Ask AI Assistant failure: The query is empty." },
        { "maps", std::nullopt, "Ask AI Assistant failure: The application support folder was not found." },
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.line);
        PanelFixture fixture;
        fixture.supportFolder = entry.folder;
        ExtensionMainViewModel fresh(fixture.services);
        fresh.update(TrackedBundleID::spotlight, { row(1) }, entry.query);
        fresh.extensionHeaderViewModel().askAIAssistantClicked();
        EXPECT_EQ(fixture.analytics->events, std::vector<std::string> { "logo|Spotlight|Ask AI Assistant" });
        EXPECT_EQ(fixture.capture->lines().size(), 0u) << "the outcome arrives on a later turn";
        fixture.queue.runUntilIdle();
        EXPECT_EQ(fixture.capture->count(LogLevel::error, entry.line), 1u);
        EXPECT_TRUE(fixture.desktop->openRequests().empty());
    }
}
