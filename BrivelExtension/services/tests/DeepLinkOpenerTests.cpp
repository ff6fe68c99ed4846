/*
 * Tests the link builders, the support-folder lookup and the two openers. The openers run on an
 * in-memory workspace whose manual main queue the tests drain themselves. DeepLinkOpener reports
 * its outcome through a callback only when the queue runs, never inside open(). Each opener test
 * therefore runs the queue to idle before it checks the outcomes and the open requests the
 * workspace recorded.
 */
#include "BrivelExtension/services/DeepLinkOpener.h"

#include "BrivelExtension/services/tests/support/WorkspaceFixture.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace BrivelExtension;
using BrivelExtension::testing::WorkspaceFixture;
using platform::foundation::Error;
using platform::foundation::ErrorPointer;

TEST(DeepLinks, QueryIsEncodedStrictlySoItCannotAddParametersOrAFragment)
{
    struct Case {
        std::string query;
        std::string link;
    };
    // Every byte outside letters, digits and -._~ becomes an uppercase %XX. For example,
    // "a&search=b" gives a%26search%3Db, so the link keeps a single search parameter. A space
    // gives %20 rather than +, and the two UTF-8 bytes of é give %C3%A9.
    const Case cases[] = {
        { "maps", "brivelAssistant://open?search=maps" },
        { " ", "brivelAssistant://open?search=%20" },
        { "a&search=b", "brivelAssistant://open?search=a%26search%3Db" },
        { "x#frag", "brivelAssistant://open?search=x%23frag" },
        { "1+1=2", "brivelAssistant://open?search=1%2B1%3D2" },
        { "50%/?;:@!$'()*,[]", "brivelAssistant://open?search=50%25%2F%3F%3B%3A%40%21%24%27%28%29%2A%2C%5B%5D" },
        { "AZaz09-._~", "brivelAssistant://open?search=AZaz09-._~" },
        { "caf\xC3\xA9\n", "brivelAssistant://open?search=caf%C3%A9%0A" },
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.query);
        EXPECT_EQ(DeepLinkOpener::deepLink(entry.query), entry.link);
    }
}

TEST(DeepLinks, LaunchLinkCarriesTheIdentifierInDecimal)
{
    EXPECT_EQ(launchURL(42), "brivel://launch/42");
    EXPECT_EQ(launchURL(-7), "brivel://launch/-7");
    // 9007199254740993 is 2^53+1, which a double cannot hold exactly, so an exact match shows the
    // identifier is formatted as an integer.
    EXPECT_EQ(launchURL(9'007'199'254'740'993), "brivel://launch/9007199254740993");
}

TEST(DeepLinks, ApplicationSupportFollowsTheDataHome)
{
    // The real values are saved here and restored at the end; a saved empty value is restored as
    // unset.
    std::string savedData = std::getenv("XDG_DATA_HOME") ? std::getenv("XDG_DATA_HOME") : "";
    std::string savedHome = std::getenv("HOME") ? std::getenv("HOME") : "";
    ::setenv("HOME", "/home/u", 1);
    ::setenv("XDG_DATA_HOME", "/data", 1);
    EXPECT_EQ(userApplicationSupportDirectory(), "/data");
    ::setenv("XDG_DATA_HOME", "relative", 1);
    EXPECT_EQ(userApplicationSupportDirectory(), "/home/u/.local/share");
    ::unsetenv("XDG_DATA_HOME");
    ::unsetenv("HOME");
    // With neither variable set there is no folder at all.
    EXPECT_EQ(userApplicationSupportDirectory(), std::nullopt);
    savedData.empty() ? ::unsetenv("XDG_DATA_HOME") : ::setenv("XDG_DATA_HOME", savedData.c_str(), 1);
    savedHome.empty() ? ::unsetenv("HOME") : ::setenv("HOME", savedHome.c_str(), 1);
}

TEST(DeepLinkOpener, EmptyQueryFailsBeforeTheFolderIsLookedUpAndNothingOpens)
{
    WorkspaceFixture fixture;
    int lookUps = 0;
    // The folder lookup counts its calls, so the test can show an empty query never reaches it.
    DeepLinkOpener opener(fixture.workspace, fixture.queue, [&] {
        ++lookUps;
        return std::optional<std::string>("/data");
    });
    std::vector<ErrorPointer> outcomes;
    opener.open("", [&](ErrorPointer error) { outcomes.push_back(error); });
    // The callback must not run inside open(); the outcome arrives only once the queue runs.
    EXPECT_TRUE(outcomes.empty()) << "never inside the call";
    fixture.queue.runUntilIdle();
    ASSERT_EQ(outcomes.size(), 1u);
    auto failure = std::dynamic_pointer_cast<const DeepLinkOpenerFailure>(outcomes[0]);
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->failure(), DeepLinkOpenerFailure::Code::emptyQuery);
    EXPECT_EQ(lookUps, 0);
    EXPECT_TRUE(fixture.desktop->openRequests().empty());
}

TEST(DeepLinkOpener, AWorkspaceFailureIsPassedOnAsItIs)
{
    WorkspaceFixture fixture;
    fixture.desktop->setOpenResult(Error::make(Error("platform.workspace", 3, {})));
    // The folder ends in a slash, yet the expected application path below has no doubled slash.
    DeepLinkOpener opener(fixture.workspace, fixture.queue, [] { return std::optional<std::string>("/data/"); });
    std::vector<ErrorPointer> outcomes;
    opener.open("maps", [&](ErrorPointer error) { outcomes.push_back(error); });
    fixture.queue.runUntilIdle();
    ASSERT_EQ(outcomes.size(), 1u);
    ASSERT_TRUE(outcomes[0]);
    EXPECT_EQ(outcomes[0]->domain(), "platform.workspace");
    // The workspace error keeps its own domain and is not wrapped in a DeepLinkOpenerFailure.
    EXPECT_FALSE(std::dynamic_pointer_cast<const DeepLinkOpenerFailure>(outcomes[0]));
    ASSERT_EQ(fixture.desktop->openRequests().size(), 1u);
    EXPECT_EQ(fixture.desktop->openRequests()[0].applicationPath, "/data/Brivel/LaunchAgents/BrivelAssistant.app");
}

TEST(BrivelDiscoveryLauncher, OpensTheSettingsOncePerCallAndIgnoresFailures)
{
    WorkspaceFixture fixture;
    fixture.desktop->setOpenResult(Error::make(Error("platform.workspace", 3, {})));
    BrivelDiscoveryLauncher launcher(fixture.workspace);
    // Two calls give two open requests even though every open fails; the failure stops neither
    // call.
    launcher.openPreferences();
    launcher.openPreferences();
    fixture.queue.runUntilIdle();
    EXPECT_EQ(fixture.openedURLs(),
        (std::vector<std::string> { "briveldiscovery://open_preferences", "briveldiscovery://open_preferences" }));
}
