/*
 * Checks the version strings. The semantic version must equal the build's project version. The
 * running application's short and long versions, read through zr_bundleShortVersion and
 * zr_bundleVersion, must trim whitespace and read as absent when they hold no text.
 */
#include "frameworks/BrivelInterface/BundleVersions.h"

#include <gtest/gtest.h>

using BrivelInterface::qvxSemanticVersionString;
using BrivelInterface::zr_bundleShortVersion;
using BrivelInterface::zr_bundleVersion;

namespace {

// Offers only bundleShortVersion and bundleVersion, each returning the optional the case gave it,
// which is all these calls read.
struct RunningApplication {
    std::optional<std::string> shortVersion;
    std::optional<std::string> longVersion;

    std::optional<std::string> bundleShortVersion() const { return shortVersion; }
    std::optional<std::string> bundleVersion() const { return longVersion; }
};

} // namespace

TEST(BundleVersions, SemanticVersionIsTheBuildsProjectVersion)
{
    EXPECT_EQ(qvxSemanticVersionString(), std::optional<std::string>(BRIVEL_PROJECT_VERSION));
}

TEST(BundleVersions, RunningApplicationVersionsAreAbsentUnlessTheyHoldText)
{
    using V = std::optional<std::string>;
    struct Case {
        V shortVersion, longVersion;
        V expectedShort, expectedLong;
    };
    // The cases give the rule. Absent or whitespace-only text reads as absent. Surrounding
    // whitespace is trimmed, so " 2.0\n" gives "2.0". Inner spaces stay, as in "3.1 beta".
    const Case cases[] = {
        { "1.4", "1042", "1.4", "1042" },
        { std::nullopt, std::nullopt, std::nullopt, std::nullopt },
        { "", " \t\n", std::nullopt, std::nullopt },
        { " 2.0\n", "\t7 ", "2.0", "7" },
        { "3.1 beta", std::nullopt, "3.1 beta", std::nullopt },
    };
    for (const auto& entry : cases) {
        RunningApplication application { entry.shortVersion, entry.longVersion };
        EXPECT_EQ(zr_bundleShortVersion(application), entry.expectedShort);
        EXPECT_EQ(zr_bundleVersion(application), entry.expectedLong);
    }
}
