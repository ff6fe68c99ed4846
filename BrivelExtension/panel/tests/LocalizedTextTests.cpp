/*
 * Tests the localized texts: the English fallback when no tables exist, the argument-free
 * formatting that only collapses "%%", a real table read from a temporary bundle, and the
 * per-process cache that returns the same stored string each time.
 */
#include "BrivelExtension/panel/LocalizedText.h"

#include "BrivelExtension/resources/ResourceBundle.h"
#include "BrivelExtension/tests/TemporaryFolder.h"

#include <gtest/gtest.h>

using namespace BrivelExtension;
using BrivelExtension::testing::TemporaryFolder;

TEST(LocalizedText, FallsBackToTheEnglishDefaultsWithoutTables)
{
    // An empty folder with a preferred locale has no table at all, so every key must give its
    // default.
    ResourceBundle empty(TemporaryFolder().path(), { "de_DE" });
    const std::pair<LocalizedTextKey, std::string_view> cases[] = {
        { LocalizedTextKey::titleOneApp, "There's an app for that!" },
        { LocalizedTextKey::titleMultipleApps, "These apps can help!" },
        { LocalizedTextKey::menuTurnOffFor1Day, "Turn off for 1 day" },
        { LocalizedTextKey::menuTurnOffFor1Week, "Turn off for 1 week" },
        { LocalizedTextKey::menuSettings, "Settings..." },
        { LocalizedTextKey::menuAskAIAssistant, "Ask AI Assistant" },
    };
    for (const auto& [key, text] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(lookUpLocalizedText(empty, key), text);
    }
}

// A translation used as a format string must not make the formatting read
// arguments that do not exist: only "%%" is rewritten.
TEST(LocalizedText, FormatsWithoutArgumentsRewritingOnlyDoubledPercentSigns)
{
    // "%%%" shows pairing from the left: the first two signs become one "%", and the lone last one
    // is kept as written.
    const std::pair<std::string_view, std::string_view> cases[] = {
        { "100%% sure", "100% sure" },
        { "%%%%", "%%" },
        { "%%%", "%%" },
        { "50% off", "50% off" },
        { "%@ and %d and %s and %1$@", "%@ and %d and %s and %1$@" },
        { "trailing %", "trailing %" },
        { "", "" },
    };
    for (const auto& [format, text] : cases) {
        SCOPED_TRACE(format);
        EXPECT_EQ(formatWithoutArguments(format), text);
    }

    TemporaryFolder folder;
    // A French table is written as JSON under "fr.lproj" and looked up with the locale "fr_FR";
    // its "%%" collapses while "%@" stays as written.
    folder.write("fr.lproj/Localizable.json", R"({"extension-header-view.title-one-app": "Une app à 100%% pour %@ !"})");
    EXPECT_EQ(lookUpLocalizedText(ResourceBundle(folder.path(), { "fr_FR" }), LocalizedTextKey::titleOneApp),
        "Une app à 100% pour %@ !");
}

TEST(LocalizedText, KeepsTheFirstLookUpOfEachText)
{
    const auto& first = localizedText(LocalizedTextKey::menuSettings);
    // The same address on the second call shows that the text is stored once rather than rebuilt
    // on each call.
    EXPECT_EQ(&localizedText(LocalizedTextKey::menuSettings), &first);
    EXPECT_EQ(first, lookUpLocalizedText(ResourceBundle::main(), LocalizedTextKey::menuSettings));
}
