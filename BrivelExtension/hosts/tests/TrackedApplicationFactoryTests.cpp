/*
 * Tests the profiles TrackedApplicationFactory makes for each tracked host: which bundle
 * identifiers get a profile, which elements count as the host's search field or window, where the
 * extension panel is placed, and how the query is read from the field. The factory is given a
 * screen-list provider and a Chrome extractor maker; the fixture feeds it a screen list a test can
 * replace, and counts extractor creations. Elements come from an in-memory desktop and carry only
 * the attributes a case names.
 */
#include "BrivelExtension/hosts/TrackedApplicationFactory.h"

#include "BrivelExtension/hosts/FlippedToScreen.h"
#include "BrivelExtension/tests/ShippedChromeExtractor.h"

#include "platform/accessibility/inmemory/InMemoryDesktop.h"

#include <gtest/gtest.h>

#include <map>

using namespace BrivelExtension;
using platform::accessibility::AttributeValue;
using platform::accessibility::InMemoryDesktop;
using platform::foundation::CGSize;

namespace {

// Used as AXKeyShortcutsValue; together with AXFocused true it is what Chrome's field criteria
// accept.
const std::string kCommandL = "\xe2\x8c\x98L";

// Renders a rect for failure messages, since the expected-frame comparison alone would not show
// the computed numbers.
std::string print(const CGRect& rect)
{
    return "(" + std::to_string(rect.origin.x) + ", " + std::to_string(rect.origin.y) + ", "
        + std::to_string(rect.size.width) + ", " + std::to_string(rect.size.height) + ")";
}

class TrackedApplicationFactoryTest : public ::testing::Test {
protected:
    std::shared_ptr<const TrackedApplication> make(TrackedBundleID host)
    {
        return factory.make(std::string(rawValue(host)), "Host", "1.2", "1200", 42);
    }

    // An element of the host with exactly these attributes.
    AccessibilityItem element(const std::map<std::string, AttributeValue>& attributes)
    {
        // AXRole is removed after creation, so a case that lists no role yields an element with no
        // role at all.
        auto created = desktop->createElement(42, "AXUnknown");
        desktop->removeAttribute(created, "AXRole");
        for (const auto& [name, value] : attributes)
            desktop->setAttribute(created, name, value);
        return AccessibilityItem { created };
    }

    std::shared_ptr<InMemoryDesktop> desktop = InMemoryDesktop::create();
    AXUIElement application = desktop->addApplication(42);
    // The provider lambda returns this vector at call time, so a test can replace screens before
    // making a profile.
    std::vector<CGRect> screens { { { 0, 0 }, { 1600, 1000 } } };
    int chromeExtractorsMade = 0;
    TrackedApplicationFactory factory { [this] { return screens; },
        [this] {
            // Counts every extractor the factory asks for, showing which profiles build a Chrome
            // reader.
            ++chromeExtractorsMade;
            return BrivelExtension::testing::shippedChromeExtractor();
        } };
};

} // namespace

TEST_F(TrackedApplicationFactoryTest, MakesAProfileOnlyForAHostsExactBundleIdentifier)
{
    // Matching is exact and case-sensitive: the lowercase, suffixed and Chromium identifiers, and
    // a missing identifier, all yield no profile.
    const std::pair<std::optional<std::string>, std::optional<TrackedBundleID>> cases[] = {
        { "com.google.Chrome", TrackedBundleID::chrome },
        { "com.apple.Safari", TrackedBundleID::safari },
        { "com.apple.AppStore", TrackedBundleID::appStore },
        { "com.apple.Spotlight", TrackedBundleID::spotlight },
        { "com.apple.safari", std::nullopt },
        { "com.apple.Safari.helper", std::nullopt },
        { "org.chromium.Chromium", std::nullopt },
        { std::nullopt, std::nullopt },
    };
    for (const auto& [bundleIdentifier, host] : cases) {
        SCOPED_TRACE(bundleIdentifier.value_or("<none>"));
        // Fields are name, bundle identifier, short version, long version and pid, as the
        // assertions below read them back.
        auto profile = factory.make(ApplicationInfo { "Name", bundleIdentifier, std::nullopt, "77", 4242 });
        ASSERT_EQ(profile != nullptr, host.has_value());
        if (!profile)
            continue;
        EXPECT_EQ(profile->bundleID(), *host);
        EXPECT_EQ(profile->name(), "Name");
        EXPECT_EQ(profile->shortVersion(), std::nullopt);
        EXPECT_EQ(profile->longVersion(), "77");
        EXPECT_EQ(profile->processIdentifier(), 4242);
    }
}

TEST_F(TrackedApplicationFactoryTest, RecognisesEachHostsSearchFieldAndWindows)
{
    using Attributes = std::map<std::string, AttributeValue>;
    const Attributes omnibox { { "AXFocused", true }, { "AXKeyShortcutsValue", kCommandL } };
    const Attributes addressField { { "AXFocused", true }, { "AXIdentifier", std::string("WEB_BROWSER_ADDRESS_AND_SEARCH_FIELD") } };
    const Attributes searchField { { "AXFocused", true }, { "AXSubrole", std::string("AXSearchField") } };
    const Attributes focused { { "AXFocused", true } };
    const Attributes standardWindow { { "AXRole", std::string("AXWindow") }, { "AXSubrole", std::string("AXStandardWindow") } };
    const Attributes systemDialog { { "AXRole", std::string("AXWindow") }, { "AXSubrole", std::string("AXSystemDialog") } };

    struct Case {
        const char* name;
        Attributes attributes;
        // Which hosts take the element as their field, and as their window,
        // in the order chrome, safari, appStore, spotlight.
        std::array<bool, 4> field;
        std::array<bool, 4> window;
    };
    // Reading the table: only Spotlight takes any focused element, a string "true" for AXFocused
    // counts as unfocused for every host, and only Spotlight takes a system dialog as its window.
    const Case cases[] = {
        { "omnibox", omnibox, { true, false, false, true }, {} },
        { "omnibox unfocused", { { "AXFocused", false }, { "AXKeyShortcutsValue", kCommandL } }, {}, {} },
        { "omnibox without focus attribute", { { "AXKeyShortcutsValue", kCommandL } }, {}, {} },
        { "other shortcut", { { "AXFocused", true }, { "AXKeyShortcutsValue", std::string("Ctrl+L") } },
            { false, false, false, true }, {} },
        { "address field", addressField, { false, true, false, true }, {} },
        { "search field", searchField, { false, false, true, true }, {} },
        { "focus as text", { { "AXFocused", std::string("true") }, { "AXSubrole", std::string("AXSearchField") } }, {},
            {} },
        { "any focused element", focused, { false, false, false, true }, {} },
        { "standard window", standardWindow, {}, { true, true, true, false } },
        { "system dialog", systemDialog, {}, { false, false, false, true } },
        { "sheet", { { "AXRole", std::string("AXSheet") }, { "AXSubrole", std::string("AXStandardWindow") } }, {}, {} },
        { "window without subrole", { { "AXRole", std::string("AXWindow") } }, {}, {} },
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.name);
        auto item = element(entry.attributes);
        // The expected arrays are indexed in allTrackedBundleIDs order, which the table assumes is
        // chrome, safari, appStore, spotlight.
        for (std::size_t index = 0; index < allTrackedBundleIDs.size(); ++index) {
            auto profile = make(allTrackedBundleIDs[index]);
            SCOPED_TRACE(caseName(profile->bundleID()));
            EXPECT_EQ(profile->searchFieldMatchingCriteria()(item), entry.field[index]);
            EXPECT_EQ(profile->windowMatchingCriteria()(item), entry.window[index]);
        }
    }
}

TEST_F(TrackedApplicationFactoryTest, PlacesThePanelByEachHostsFrameRule)
{
    struct Case {
        const char* name;
        TrackedBundleID host;
        std::vector<CGRect> screens;
        CGRect window;
        CGRect field;
        CGRect expected;
    };
    const CGRect window { { 100, 50 }, { 1000, 700 } };
    const std::vector<CGRect> primary { { { 0, 0 }, { 1600, 1000 } } };
    // The second screen starts at y -400, so the two-screen case puts window and field at negative
    // y.
    const std::vector<CGRect> twoScreens { { { 0, 0 }, { 1600, 1000 } }, { { 1600, -400 }, { 1920, 1400 } } };
    // Trace for "browser beside": panel x 760 spans 760 to 1080 while the field spans 200 to 800,
    // an overlap of 40; with no screen the same frame flips to y -266, and 1000 - 266 gives 734.
    // In "half", 600 to 920 against 760 to 1080 overlaps 160 of 320. Spotlight's x 1090 lies past
    // the window's right edge at 1080.
    const Case cases[] = {
        // Overlap 40 of 600: not more than half, the panel stays above.
        { "browser beside", TrackedBundleID::chrome, primary, window, { { 200, 80 }, { 600, 30 } }, { { 760, 734 }, { 320, 200 } } },
        // Overlap 240 of 300: below the field.
        { "chrome below", TrackedBundleID::chrome, primary, window, { { 700, 80 }, { 300, 30 } }, { { 770, 678 }, { 320, 200 } } },
        { "safari below", TrackedBundleID::safari, primary, window, { { 700, 80 }, { 300, 30 } }, { { 770, 688 }, { 320, 200 } } },
        // Exactly half does not move it.
        { "half", TrackedBundleID::chrome, primary, window, { { 600, 80 }, { 320, 30 } }, { { 760, 734 }, { 320, 200 } } },
        { "zero width", TrackedBundleID::chrome, primary, window, { { 900, 80 }, { 0, 30 } }, { { 760, 734 }, { 320, 200 } } },
        { "no screen", TrackedBundleID::safari, {}, window, { { 200, 80 }, { 600, 30 } }, { { 760, -266 }, { 320, 200 } } },
        // The first screen's height counts, wherever the field is.
        { "two screens", TrackedBundleID::chrome, twoScreens, { { 1700, -300 }, { 1000, 700 } },
            { { 1800, -270 }, { 300, 30 } }, { { 2360, 1084 }, { 320, 200 } } },
        { "app store", TrackedBundleID::appStore, primary, window, { { 200, 80 }, { 600, 30 } }, { { 834, 730 }, { 320, 200 } } },
        { "spotlight", TrackedBundleID::spotlight, primary, { { 400, 200 }, { 680, 60 } }, { { 450, 210 }, { 600, 40 } },
            { { 1090, 600 }, { 320, 200 } } },
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.name);
        screens = entry.screens;
        auto profile = make(entry.host);
        // Every expected frame keeps the given 320 by 200 size, while its origin comes from the
        // host's rule.
        auto frame = profile->extensionFrameCalculator()(entry.window, entry.field, { { 5, 5 }, { 320, 200 } });
        EXPECT_EQ(frame, entry.expected) << print(frame);
    }
    // With no screens the flip uses zero height, so y is simply negated.
    EXPECT_EQ(flippedToScreen({ 3, 4 }, {}), (CGPoint { 3, -4 }));
}

TEST_F(TrackedApplicationFactoryTest, ReadsTheQueryAsEachHostWritesIt)
{
    auto withValue = element({ { "AXValue", std::string("photoshop search suggestion, 2 of 5") } });
    auto withoutValue = element({});
    auto chrome = make(TrackedBundleID::chrome);
    // Chrome's reader keeps only the query before the suggestion text; an element without AXValue
    // reads as an empty string for every host.
    EXPECT_EQ(chrome->extractSearchFieldValue()(withValue), "photoshop");
    EXPECT_EQ(chrome->extractSearchFieldValue()(withoutValue), "");
    for (auto host : { TrackedBundleID::safari, TrackedBundleID::appStore, TrackedBundleID::spotlight }) {
        SCOPED_TRACE(caseName(host));
        auto profile = make(host);
        EXPECT_EQ(profile->extractSearchFieldValue()(withValue), "photoshop search suggestion, 2 of 5");
        EXPECT_EQ(profile->extractSearchFieldValue()(withoutValue), "");
    }
    // Each Chrome profile has a reader of its own, made with it.
    make(TrackedBundleID::chrome);
    // One extractor came from the Chrome profile made at the top of this test and one from this
    // call; the other hosts' profiles asked for none.
    EXPECT_EQ(chromeExtractorsMade, 2);
}
