/*
 * Tests AnalyticsService end to end: the real tracker stores its events, and the test reads them
 * back from the user-defaults analytics storage. Each case runs under a fresh temporary XDG home
 * so the store starts empty. A second test checks that the parameter names and action values are
 * distinct, and a third checks that the mock writes nothing.
 */
#include "BrivelExtension/services/AnalyticsService.h"
#include "BrivelExtension/services/AnalyticsServiceMock.h"

#include "frameworks/BrivelAnalytics/QVXAnalyticsConstants.h"
#include "frameworks/BrivelAnalytics/QVXUserDefaultsAnalyticsStorage.h"
#include "frameworks/BrivelInterface/tests/support/TemporaryXDGHome.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>

using namespace BrivelAnalytics;
using BrivelExtension::AnalyticsService;
using BrivelExtension::AnalyticsServiceMock;
using BrivelExtension::AnalyticsServiceProtocol;
using BrivelInterface::testing::TemporaryXDGHome;

namespace {

using Parameters = std::map<std::string, std::string>;

std::string text(std::string_view value) { return std::string(value); }

// The events an action hands the tracker, read back from the store once the
// service (and with it the tracker) is gone.
std::vector<QVXAnalyticsEvent> eventsOf(const std::function<void(AnalyticsServiceProtocol&)>& action)
{
    {
        // Destroying the service at the end of this block makes the tracker store its queued event
        // before the storage is read below.
        AnalyticsService service;
        action(service);
    }
    // A new storage object reads what the tracker left under the same home.
    return QVXUserDefaultsAnalyticsStorage().events();
}

} // namespace

TEST(AnalyticsService, EachActionHandsTheTrackerItsParameters)
{
    const auto category = text(QVXAnalyticsEventCategorySearchExtension);
    struct Case {
        const char* name;
        std::function<void(AnalyticsServiceProtocol&)> action;
        Parameters parameters;
    };
    // The cases cover a negative identifier, which is sent as signed decimal, and empty labels,
    // which are kept as empty values rather than dropped.
    const Case cases[] = {
        { "click app", [](auto& service) { service.trackClickApp("Safari", 42); },
            { { text(QVXAnalyticsParameterEventCategory), category },
                { text(QVXAnalyticsParameterEventAction), text(QVXAnalyticsEventSearchExtensionClickApp) },
                { text(QVXAnalyticsParameterEventSecondLabel), "Safari" },
                { text(QVXAnalyticsParameterSearchExtensionApplicaitonID), "42" } } },
        { "click app, negative identifier and empty label", [](auto& service) { service.trackClickApp("", -7); },
            { { text(QVXAnalyticsParameterEventCategory), category },
                { text(QVXAnalyticsParameterEventAction), text(QVXAnalyticsEventSearchExtensionClickApp) },
                { text(QVXAnalyticsParameterEventSecondLabel), "" },
                { text(QVXAnalyticsParameterSearchExtensionApplicaitonID), "-7" } } },
        { "click close", [](auto& service) { service.trackClickClose("Google Chrome"); },
            { { text(QVXAnalyticsParameterEventCategory), category },
                { text(QVXAnalyticsParameterEventAction), text(QVXAnalyticsEventSearchExtensionClickClose) },
                { text(QVXAnalyticsParameterEventSecondLabel), "Google Chrome" } } },
        { "click close, empty label", [](auto& service) { service.trackClickClose(""); },
            { { text(QVXAnalyticsParameterEventCategory), category },
                { text(QVXAnalyticsParameterEventAction), text(QVXAnalyticsEventSearchExtensionClickClose) },
                { text(QVXAnalyticsParameterEventSecondLabel), "" } } },
        { "click logo", [](auto& service) { service.trackClickLogo("Spotlight", "Turn off for 1 day"); },
            { { text(QVXAnalyticsParameterEventCategory), category },
                { text(QVXAnalyticsParameterEventAction), text(QVXAnalyticsEventSearchExtensionClickLogo) },
                { text(QVXAnalyticsParameterEventLabel), "Turn off for 1 day" },
                { text(QVXAnalyticsParameterEventSecondLabel), "Spotlight" } } },
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.name);
        // A fresh home per case keeps earlier cases' events out of the count, so exactly one event
        // is expected.
        TemporaryXDGHome home;
        auto events = eventsOf(entry.action);
        ASSERT_EQ(events.size(), 1u);
        // The application name is the one the service passes when it creates the tracker.
        EXPECT_EQ(events[0].applicationName, "BrivelExtension");
        EXPECT_EQ(events[0].parameters, entry.parameters);
    }
}

TEST(AnalyticsService, ParameterNamesAndEventValuesAreDistinct)
{
    // The dictionary is keyed by name: two equal names would lose a value.
    std::set<std::string_view> names { QVXAnalyticsParameterEventCategory, QVXAnalyticsParameterEventAction,
        QVXAnalyticsParameterEventLabel, QVXAnalyticsParameterEventSecondLabel,
        QVXAnalyticsParameterSearchExtensionApplicaitonID };
    // Five names in a set give a size of five only if no two are equal; the same holds for the
    // three actions below.
    EXPECT_EQ(names.size(), 5u);
    std::set<std::string_view> actions { QVXAnalyticsEventSearchExtensionClickApp,
        QVXAnalyticsEventSearchExtensionClickClose, QVXAnalyticsEventSearchExtensionClickLogo };
    EXPECT_EQ(actions.size(), 3u);
}

TEST(AnalyticsService, TheMockReportsNothing)
{
    TemporaryXDGHome home;
    AnalyticsServiceMock mock;
    AnalyticsServiceProtocol& service = mock;
    service.trackClickApp("Safari", 42);
    service.trackClickClose("Safari");
    service.trackClickLogo("Safari", "Settings...");
    // Besides storing no events, the mock leaves no storage file behind.
    EXPECT_TRUE(QVXUserDefaultsAnalyticsStorage().events().empty());
    EXPECT_FALSE(std::filesystem::exists(QVXUserDefaultsAnalyticsStorage().path()));
}
