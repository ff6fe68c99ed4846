#include "BrivelExtension/hosts/TrackedBundleID.h"

#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <string_view>

using BrivelExtension::TrackedBundleID;
using BrivelExtension::trackedBundleIDFromRawValue;

TEST(TrackedBundleID, RecognisesOnlyTheExactBundleIdentifiers)
{
    struct Case {
        std::string_view bundleIdentifier;
        std::optional<TrackedBundleID> host;
    };
    const Case cases[] = {
        { "com.google.Chrome", TrackedBundleID::chrome },
        { "com.apple.Safari", TrackedBundleID::safari },
        { "com.apple.AppStore", TrackedBundleID::appStore },
        { "com.apple.Spotlight", TrackedBundleID::spotlight },
        { "com.apple.safari", std::nullopt },
        { "COM.GOOGLE.CHROME", std::nullopt },
        { "com.apple.SafariTechnologyPreview", std::nullopt },
        { "com.apple.Safari ", std::nullopt },
        { "com.apple", std::nullopt },
        { "", std::nullopt },
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.bundleIdentifier);
        EXPECT_EQ(trackedBundleIDFromRawValue(entry.bundleIdentifier), entry.host);
    }
}

TEST(TrackedBundleID, ListsItsCasesInOrderAndPrintsTheirNames)
{
    std::ostringstream printed;
    for (auto host : BrivelExtension::allTrackedBundleIDs) {
        EXPECT_EQ(trackedBundleIDFromRawValue(rawValue(host)), host);
        printed << host << ' ';
    }
    EXPECT_EQ(printed.str(), "chrome safari appStore spotlight ");
}
