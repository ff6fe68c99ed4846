/*
 * Tests ResourceBundle first against temporary folders laid out as resource directories, then
 * against the program's own bundle. A bundle is made from a folder and a list of locale
 * identifiers. Texts come from "<locale>.lproj/<table>.json" objects and colours from one
 * "Colors.json". A file that is malformed, of the wrong JSON type or past kMaxFileBytes is treated
 * as absent, so a lookup falls back instead of failing. The last test walks every ".lproj" folder
 * the build ships and checks that each LocalizedTextKey is translated there.
 */
#include "BrivelExtension/resources/ResourceBundle.h"

#include "BrivelExtension/panel/ColorAsset.h"
#include "BrivelExtension/panel/LocalizedText.h"
#include "BrivelExtension/panel/PanelLayout.h"
#include "BrivelExtension/tests/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace BrivelExtension;
using BrivelExtension::testing::TemporaryFolder;

TEST(ResourceBundle, FindsTheResourceFolderBesideTheNearestAncestorOfTheExecutable)
{
    // The tree holds three layouts: an installed one (usr/bin beside usr/share), a build one whose
    // executable sits two folders deep, and an "elsewhere" tree whose share entry is made a file
    // below.
    TemporaryFolder root;
    std::filesystem::create_directories(root.path() / "usr/share/BrivelExtension");
    std::filesystem::create_directories(root.path() / "usr/bin");
    std::filesystem::create_directories(root.path() / "build/share/BrivelExtension");
    std::filesystem::create_directories(root.path() / "build/BrivelExtension/tests");
    std::filesystem::create_directories(root.path() / "elsewhere/bin");

    EXPECT_EQ(ResourceBundle::findResourceDirectory(root.path() / "usr/bin/BrivelExtension"),
        root.path() / "usr/share/BrivelExtension");
    // The search climbs from the executable through tests, then BrivelExtension, then build, and
    // build's share/BrivelExtension is the first match.
    EXPECT_EQ(ResourceBundle::findResourceDirectory(root.path() / "build/BrivelExtension/tests/BrivelExtensionCore-tests"),
        root.path() / "build/share/BrivelExtension");
    // A folder of that name that is a file does not count.
    root.write("elsewhere/share/BrivelExtension", "not a folder");
    // The only candidate under the root is a file, so the search may climb past the temporary root
    // to a real folder on this machine; the check therefore only requires that nothing under the
    // root was taken.
    auto found = ResourceBundle::findResourceDirectory(root.path() / "elsewhere/bin/BrivelExtension");
    EXPECT_TRUE(!found || !found->string().starts_with(root.path().string()));
    // An empty executable path has no ancestors to search.
    EXPECT_EQ(ResourceBundle::findResourceDirectory({}), std::nullopt);
}

TEST(ResourceBundle, LooksTextsUpByPreferredLocaleThenLanguageThenDefault)
{
    TemporaryFolder folder;
    folder.write("de_CH.lproj/Localizable.json", R"({"greeting": "Grüezi"})");
    folder.write("de.lproj/Localizable.json", R"({"greeting": "Hallo", "farewell": "Tschüss"})");
    folder.write("fr.lproj/Localizable.json", R"({"greeting": "Bonjour", "number": 7})");
    folder.write("it.lproj/Localizable.json", R"({"greeting": "Ciao",)");
    folder.write("es.lproj/Localizable.json", R"(["Hola"])");

    struct Case {
        std::vector<std::string> locales;
        std::string_view key;
        std::string_view expected;
    };
    // The fallback passed in is "Hi" for "greeting" and "Tschau" for any other key, so an expected
    // "Hi" or "Tschau" means no table answered. For example, fr_FR has no table of its own, the fr
    // table holds "number" only as 7, and de lacks it, so "Tschau" comes back.
    const Case cases[] = {
        { { "de_CH" }, "greeting", "Grüezi" },
        // A key missing in the regional table comes from the language's.
        { { "de_CH" }, "farewell", "Tschüss" },
        { { "de_AT" }, "greeting", "Hallo" },
        { { "fr_FR", "de" }, "greeting", "Bonjour" },
        // A value that is not a text counts as missing.
        { { "fr_FR", "de" }, "number", "Tschau" },
        // A malformed table, or one that is not an object, is skipped.
        { { "it_IT", "de" }, "greeting", "Hallo" },
        { { "es_ES" }, "greeting", "Hi" },
        { { "ja_JP" }, "greeting", "Hi" },
        { {}, "greeting", "Hi" },
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(::testing::PrintToString(entry.locales) + " " + std::string(entry.key));
        // A new bundle is made per case, so nothing read for one locale list carries over to the
        // next.
        ResourceBundle bundle(folder.path(), entry.locales);
        auto fallback = entry.key == "greeting" ? "Hi" : "Tschau";
        EXPECT_EQ(bundle.localizedString(entry.key, fallback, "Localizable"), entry.expected);
    }
    ResourceBundle german(folder.path(), { "de" });
    // A table name with no file in any folder gives the fallback, even for a locale that has other
    // tables.
    EXPECT_EQ(german.localizedString("greeting", "Hi", "Other"), "Hi");
}

TEST(ResourceBundle, ReadsNamedColoursAndRejectsMalformedOnes)
{
    TemporaryFolder folder;
    // Hex digits are read in either case. Six digits get alpha 0xff, and eight carry the alpha
    // last, so "#a0B0c080" gives a0, b0, c0 with alpha 80. Both a light and a dark entry are
    // required, each exactly six or eight digits.
    folder.write("Colors.json", R"({
        "plain": {"light": "#102030", "dark": "#a0B0c080"},
        "noDark": {"light": "#102030FF"},
        "badHex": {"light": "#10203G", "dark": "#000000"},
        "shortHex": {"light": "#123", "dark": "#000000"},
        "notObject": "#102030"
    })");
    ResourceBundle bundle(folder.path(), {});
    EXPECT_EQ(bundle.color("plain"), (DynamicColor { { 0x10, 0x20, 0x30, 0xff }, { 0xa0, 0xb0, 0xc0, 0x80 } }));
    for (auto name : { "noDark", "badHex", "shortHex", "notObject", "missing" }) {
        SCOPED_TRACE(name);
        EXPECT_EQ(bundle.color(name), std::nullopt);
    }
    // A ColorAsset whose name the bundle lacks gives a default-constructed DynamicColor rather
    // than nothing.
    ColorAsset missing("missing", bundle);
    EXPECT_EQ(missing.color(), DynamicColor {});
    // A bundle with an empty directory has no colours file to read.
    EXPECT_EQ(ResourceBundle({}, {}).color("plain"), std::nullopt);
}

// The bundle's files are read whole, at most kMaxFileBytes of each: a table
// or colour file past that is no resource of the program's, and counts as
// missing.
TEST(ResourceBundle, TakesATableOrColoursPastTheirCapAsMissing)
{
    TemporaryFolder folder;
    // Trailing spaces are JSON whitespace, so padding changes a file's size without changing what
    // it parses to.
    const auto padded = [](std::string json, std::size_t size) {
        json.resize(size, ' ');
        return json;
    };
    const std::string table = R"({"greeting": "Hallo"})",
                      colours = R"({"plain": {"light": "#102030", "dark": "#a0b0c0"}})";
    folder.write("de.lproj/Localizable.json", padded(table, ResourceBundle::kMaxFileBytes));
    folder.write(
        "fr.lproj/Localizable.json", padded(R"({"greeting": "Bonjour"})", ResourceBundle::kMaxFileBytes + 1));
    // The French table is one byte over the cap and is skipped, so "fr" falls through to "de". The
    // German table is exactly at the cap and still loads.
    ResourceBundle bundle(folder.path(), { "fr", "de" });
    EXPECT_EQ(bundle.localizedString("greeting", "Hi", "Localizable"), "Hallo");

    // The same bundle is asked again after each rewrite, so the test relies on Colors.json being
    // read at each call rather than kept.
    folder.write("Colors.json", padded(colours, ResourceBundle::kMaxFileBytes));
    EXPECT_TRUE(bundle.color("plain"));
    folder.write("Colors.json", padded(colours, ResourceBundle::kMaxFileBytes + 1));
    EXPECT_EQ(bundle.color("plain"), std::nullopt);
}

// The resources copied into the build tree are the ones the program ships:
// every name the panel asks for must be there, in every translation.
TEST(ResourceBundle, TheProgramsBundleHoldsEveryColourImageAndTranslatedText)
{
    // main() locates the bundle from the running test executable, so this needs the resources
    // copied into the build tree.
    const auto& bundle = ResourceBundle::main();
    ASSERT_FALSE(bundle.directory().empty());
    EXPECT_TRUE(bundle.path("ChromeSuggestions", "json"));
    EXPECT_TRUE(bundle.path(PanelLayout::logoImageName, "png"));
    EXPECT_TRUE(bundle.path(PanelLayout::closeButtonImageName, "png"));

    for (const ColorAsset* asset : { &dynamicInversedMainBackgroundColor(), &dynamicInversed15Black20WhiteAlphaColor(),
             &dynamicInversed3Black5WhiteAlphaColor(), &dynamicInversed7Black10WhiteAlphaColor(),
             &dynamicInversed50AlphaColor(), &dynamicInversed25AlphaColor() }) {
        SCOPED_TRACE(asset->name());
        EXPECT_TRUE(bundle.color(asset->name()));
        // Each panel colour is required to differ between its light and dark forms.
        EXPECT_NE(asset->color().light, asset->color().dark);
    }

    std::size_t tables = 0;
    for (const auto& entry : std::filesystem::directory_iterator(bundle.directory())) {
        if (entry.path().extension() != ".lproj")
            continue;
        ++tables;
        ResourceBundle translation(bundle.directory(), { entry.path().stem().string() });
        // The loop assumes LocalizedTextKey counts up from zero with menuAskAIAssistant last; a
        // key added after it would go unchecked.
        for (int key = 0; key <= static_cast<int>(LocalizedTextKey::menuAskAIAssistant); ++key) {
            auto text = static_cast<LocalizedTextKey>(key);
            SCOPED_TRACE(entry.path().filename().string() + " " + std::string(tableKey(text)));
            // The fallback is empty, so a key missing from a translation, and from any table the
            // bundle falls back to, shows up here as "".
            EXPECT_NE(translation.localizedString(tableKey(text), "", kLocalizableTable), "");
        }
    }
    // Guards against an empty bundle folder passing every loop without checking anything.
    EXPECT_GT(tables, 0u);
}
