#include "BrivelExtension/hosts/ChromeOmniboxValueExtractor.h"

#include "BrivelExtension/resources/ResourceBundle.h"
#include "BrivelExtension/tests/TemporaryFolder.h"

#include "platform/testing/FifoHangGuard.h"
#include "platform/testing/LogCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/stat.h>

using BrivelExtension::ChromeOmniboxValueExtractor;
using BrivelExtension::ResourceBundle;
using BrivelExtension::testing::TemporaryFolder;
using platform::testing::LogCapture;
using platform::testing::runWithFifoHangGuard;
using Tracewell::LogLevel;

namespace {

// Four patterns that tell which resource entry was chosen: each captures
// what follows "<entry>:".
std::string entryPatterns(const std::string& key)
{
    return "\"" + key + "\": {\"historySuggestion\": \"^" + key + "-history:(.*)$\", \"mediaSuggestion\": \"^" + key
        + "-media:(.*)$\", \"searchSuggestion\": \"^" + key + ":(.*)$\", \"userSearch\": \"^" + key + "-user:(.*)$\"}";
}

struct Fixture {
    TemporaryFolder folder;
    std::shared_ptr<LogCapture> capture = std::make_shared<LogCapture>();
    std::map<std::string, std::string> environment;
    std::optional<std::filesystem::path> patternsFile;

    ChromeOmniboxValueExtractor make()
    {
        return ChromeOmniboxValueExtractor(capture->logger("brivel-extension"),
            { .configHome = folder.path() / "config",
                .environment = [this](std::string_view name) -> std::optional<std::string> {
                    auto found = environment.find(std::string(name));
                    return found == environment.end() ? std::nullopt : std::optional(found->second);
                },
                .patternsFile = patternsFile });
    }

    std::vector<std::string> messages(LogLevel level) const { return capture->messages(level); }
};

// Holds the process's data segment (RLIMIT_DATA, which counts the heap's
// mappings) to what it maps now plus `room`, for the life of the object: a
// read that never ends then fails on an allocation instead of taking the
// machine's memory. What it maps now counts, as a sanitizer's shadow memory
// alone is terabytes of it.
class DataCeiling {
public:
    explicit DataCeiling(std::uint64_t room)
    {
        ::getrlimit(RLIMIT_DATA, &m_previous);
        auto ceiling = m_previous;
        ceiling.rlim_cur = std::min<rlim_t>(mappedData() + room, m_previous.rlim_max);
        EXPECT_EQ(::setrlimit(RLIMIT_DATA, &ceiling), 0);
    }
    ~DataCeiling() { ::setrlimit(RLIMIT_DATA, &m_previous); }
    DataCeiling(const DataCeiling&) = delete;
    DataCeiling& operator=(const DataCeiling&) = delete;

private:
    static std::uint64_t mappedData()
    {
        std::ifstream status("/proc/self/status");
        for (std::string line; std::getline(status, line);) {
            if (line.starts_with("VmData:"))
                return std::stoull(line.substr(7)) * 1024;
        }
        ADD_FAILURE() << "no VmData in /proc/self/status";
        return RLIM_INFINITY / 2;
    }

    struct rlimit m_previous { };
};

} // namespace

TEST(ChromeOmniboxValueExtractor, ChoosesTheEntryOfChromesLanguageElseOfTheEnvironmentsLocale)
{
    struct Case {
        const char* name;
        std::optional<std::string> chromePreferences;
        std::optional<std::string> chromiumPreferences;
        std::string lang;
        std::string infoLine;
        // The entry whose search pattern is tried first; none for no expressions.
        std::optional<std::string> entry;
    };
    const Case cases[] = {
        { "hyphenated custom locale", R"({"intl": {"app_locale": "en-GB"}})", {}, "fr_FR.UTF-8",
            "Detected Chrome custom locale: en-GB", "en_GB" },
        { "custom locale by its language", R"({"intl": {"app_locale": "pt-PT"}})", {}, "fr_FR.UTF-8",
            "Detected Chrome custom locale: pt-PT", "pt" },
        { "Chromium's when Chrome sets none", R"({"intl": {}})", R"({"intl": {"app_locale": "de"}})", "fr_FR",
            "Detected Chrome custom locale: de", "de" },
        { "malformed Chrome settings skipped", R"({"intl": )", R"({"intl": {"app_locale": "de"}})", "fr_FR",
            "Detected Chrome custom locale: de", "de" },
        { "a value that is not a text", R"({"intl": {"app_locale": ["de"]}})", R"({"intl": {"app_locale": "de"}})",
            "fr_FR.UTF-8", "Using system locale for Chrome: fr_FR", "fr" },
        { "an empty value", R"({"intl": {"app_locale": ""}})", {}, "en_GB.UTF-8", "Using system locale for Chrome: en_GB",
            "en_GB" },
        { "environment by its language", {}, {}, "en_US.UTF-8", "Using system locale for Chrome: en_US", "en" },
        { "no entry", {}, {}, "ja_JP.UTF-8", "Using system locale for Chrome: ja_JP", std::nullopt },
        { "C locale", {}, {}, "C", "Using system locale for Chrome: en_US_POSIX", "en" },
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.name);
        Fixture fixture;
        if (entry.chromePreferences)
            fixture.folder.write("config/google-chrome/Default/Preferences", *entry.chromePreferences);
        if (entry.chromiumPreferences)
            fixture.folder.write("config/chromium/Default/Preferences", *entry.chromiumPreferences);
        fixture.environment["LANG"] = entry.lang;
        fixture.patternsFile = fixture.folder.write("ChromeSuggestions.json",
            "{" + entryPatterns("en") + "," + entryPatterns("en_GB") + "," + entryPatterns("pt") + ","
                + entryPatterns("de") + "," + entryPatterns("fr") + "}");

        auto extractor = fixture.make();
        EXPECT_EQ(fixture.messages(LogLevel::info), std::vector<std::string> { entry.infoLine });
        EXPECT_TRUE(fixture.messages(LogLevel::error).empty());
        // Missing and malformed settings are the normal case: no warning.
        EXPECT_TRUE(fixture.messages(LogLevel::warning).empty());
        if (!entry.entry) {
            EXPECT_EQ(extractor.expressionCount(), 0u);
            EXPECT_EQ(extractor.extractQuery("en:photo"), "en:photo");
            continue;
        }
        EXPECT_EQ(extractor.expressionPatterns(),
            (std::vector<std::string> { "^" + *entry.entry + ":(.*)$", "^" + *entry.entry + "-media:(.*)$",
                "^" + *entry.entry + "-history:(.*)$", "^" + *entry.entry + "-user:(.*)$" }));
        EXPECT_EQ(extractor.extractQuery(*entry.entry + "-history:photo"), "photo");
    }
}

// Guards against reading Chrome's settings to their end whatever they are:
// a FIFO in their place stops the program at start-up, its main thread
// waiting in open() for a writer, and a link to /dev/zero grows it to about
// 1 GB until it ends with std::bad_alloc.
TEST(ChromeOmniboxValueExtractor, SkipsSettingsThatAreNoRegularFileWithinTheirCapWithOneWarningARun)
{
    // Chrome's own settings, which would set German, past the cap of 16 MiB.
    const auto oversized = [](const std::filesystem::path& path) {
        std::string contents = R"({"intl": {"app_locale": "de"}})";
        contents.resize(16 * 1024 * 1024 + 1, ' ');
        std::ofstream(path, std::ios::binary) << contents;
    };
    struct Case {
        const char* name;
        // Puts something at the path of Chrome's settings.
        std::function<void(const std::filesystem::path&)> make;
        // The reason the warning gives; none for no warning.
        std::optional<std::string> reason;
    };
    const Case cases[] = {
        { "FIFO", [](const auto& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); },
            "not a regular file" },
        { "link to a FIFO",
            [](const auto& path) {
                ASSERT_EQ(::mkfifo((path.string() + ".fifo").c_str(), 0600), 0);
                std::filesystem::create_symlink(path.string() + ".fifo", path);
            },
            "not a regular file" },
        { "link to /dev/zero", [](const auto& path) { std::filesystem::create_symlink("/dev/zero", path); },
            "not a regular file" },
        { "folder", [](const auto& path) { std::filesystem::create_directory(path); }, "not a regular file" },
        { "oversized file", oversized, "file larger than 16777216 bytes" },
        // A link to nothing is a missing file, which is no news.
        { "dangling link",
            [](const auto& path) { std::filesystem::create_symlink(path.string() + ".gone", path); },
            std::nullopt },
    };
    for (const auto& entry : cases) {
        // Without Chromium's settings the environment's locale applies; with
        // them, Chromium's language, as for malformed settings of Chrome.
        for (const bool withChromium : { false, true }) {
            SCOPED_TRACE(std::string(entry.name) + (withChromium ? ", with Chromium's settings" : ""));
            Fixture fixture;
            const auto preferences = fixture.folder.path() / "config/google-chrome/Default/Preferences";
            std::filesystem::create_directories(preferences.parent_path());
            entry.make(preferences);
            if (withChromium)
                fixture.folder.write(
                    "config/chromium/Default/Preferences", R"({"intl": {"app_locale": "pt-PT"}})");
            fixture.environment["LANG"] = "fr_FR.UTF-8";
            fixture.patternsFile = fixture.folder.write("ChromeSuggestions.json",
                "{" + entryPatterns("de") + "," + entryPatterns("fr") + "," + entryPatterns("pt") + "}");

            // Made so that a read that waits fails the test instead of
            // hanging the suite, and under a ceiling far above the cap, so
            // that one that never ends fails too.
            DataCeiling ceiling(256 * 1024 * 1024);
            auto extractor = runWithFifoHangGuard(
                "making the extractor", { preferences }, [&] { return fixture.make(); });

            const std::string language = withChromium ? "pt" : "fr";
            EXPECT_EQ(fixture.messages(LogLevel::info),
                std::vector<std::string> { withChromium ? "Detected Chrome custom locale: pt-PT"
                                                        : "Using system locale for Chrome: fr_FR" });
            const auto warnings = fixture.messages(LogLevel::warning);
            if (entry.reason) {
                EXPECT_EQ(warnings,
                    std::vector<std::string> {
                        "Skipping Chrome settings " + preferences.string() + ": " + *entry.reason });
            } else {
                EXPECT_TRUE(warnings.empty());
            }
            EXPECT_TRUE(fixture.messages(LogLevel::error).empty());
            EXPECT_EQ(extractor.expressionCount(), 4u);
            EXPECT_EQ(extractor.extractQuery(language + "-history:photo"), "photo");

            // Chrome's window comes up again: its settings are read anew,
            // and their refusal is not said again. (Not after a read that
            // waited: it would wait again.)
            if (!HasFailure()) {
                EXPECT_EQ(fixture.make().extractQuery(language + "-history:photo"), "photo");
                EXPECT_EQ(fixture.messages(LogLevel::warning).size(), entry.reason ? 1u : 0u);
            }
        }
    }
}

TEST(ChromeOmniboxValueExtractor, EndsWithoutExpressionsWhenThePatternsCannotBeLoaded)
{
    struct Case {
        const char* name;
        std::optional<std::string> resource; // none: no resource file at all
        bool fileExists;
        std::string errorLine;
    };
    const Case cases[] = {
        { "no resource", std::nullopt, false, "Unable to to determine location of the ChromeSuggestions.json file" },
        { "unreadable", "", false,
            "Unable to load patterns for Google Chrome omnibox suggestions: The file \xe2\x80\x9c"
            "ChromeSuggestions.json\xe2\x80\x9d couldn\xe2\x80\x99t be opened." },
        { "malformed", "{\"en\": ", true, "Unable to load patterns for Google Chrome omnibox suggestions: " },
        // One entry without a required pattern spoils the whole resource.
        { "incomplete entry",
            "{\"en\": {\"historySuggestion\": \"(a)\", \"mediaSuggestion\": \"(b)\", \"searchSuggestion\": \"(c)\", "
            "\"userSearch\": \"(d)\"}, \"de\": {\"historySuggestion\": \"(a)\"}}",
            true, "Unable to load patterns for Google Chrome omnibox suggestions: " },
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.name);
        Fixture fixture;
        fixture.environment["LANG"] = "en_US";
        if (entry.resource) {
            fixture.patternsFile = fixture.folder.path() / "ChromeSuggestions.json";
            if (entry.fileExists)
                fixture.folder.write("ChromeSuggestions.json", *entry.resource);
        }
        auto extractor = fixture.make();
        EXPECT_EQ(extractor.expressionCount(), 0u);
        auto errors = fixture.messages(LogLevel::error);
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_TRUE(errors[0].starts_with(entry.errorLine)) << errors[0];
        EXPECT_EQ(extractor.extractQuery("photo search suggestion"), "photo search suggestion");
    }
}

TEST(ChromeOmniboxValueExtractor, SkipsAPatternThatDoesNotCompileAndKeepsTheOthersInOrder)
{
    Fixture fixture;
    fixture.environment["LANG"] = "en_US";
    fixture.patternsFile = fixture.folder.write("ChromeSuggestions.json",
        R"({"en": {"historySuggestion": "^h:(.*)$", "mediaSuggestion": "^m:((.*)$", "searchSuggestion": "^s:(.*)$", "userSearch": "^u:(.*)$"}})");
    auto extractor = fixture.make();
    EXPECT_EQ(extractor.expressionPatterns(), (std::vector<std::string> { "^s:(.*)$", "^h:(.*)$", "^u:(.*)$" }));
    auto errors = fixture.messages(LogLevel::error);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_TRUE(errors[0].starts_with("Unable to compile regular expression for pattern: ^m:((.*)$: ")) << errors[0];
    EXPECT_EQ(extractor.extractQuery("u:photo"), "photo");
}

TEST(ChromeOmniboxValueExtractor, TriesSearchThenMediaThenHistoryThenUserSearch)
{
    Fixture fixture;
    fixture.environment["LANG"] = "en_US";
    // Every pattern matches every text; each captures a different part.
    fixture.patternsFile = fixture.folder.write("ChromeSuggestions.json",
        R"json({"en": {"historySuggestion": "(h)", "mediaSuggestion": "(m)", "searchSuggestion": "(s)", "userSearch": "(u)"}})json");
    auto extractor = fixture.make();
    const std::pair<std::string_view, std::string_view> cases[] = {
        { "s m h u", "s" },
        { "m h u", "m" },
        { "h u", "h" },
        { "u", "u" },
        { "none", "none" },
    };
    for (const auto& [text, query] : cases)
        EXPECT_EQ(extractor.extractQuery(text), query) << text;
}

// Chromium on Linux: while the user types, the omnibox's text is what was
// typed (the address completed inline, perhaps); once the user arrows into
// the suggestions, it becomes the selected row's spoken label, which always
// ends in its position ("photo search, 1 of 1"). The labels below are the
// browser's own, read from its omnibox under the test desktop or, for the
// kinds only a network or a history brings, its English strings; the search
// engine (DuckDuckGo in Debian's build, Google, Bing) is named in none.
TEST(ChromeOmniboxValueExtractor, ReadsQueriesOutOfChromiumsLinuxOmniboxTexts)
{
    Fixture fixture;
    fixture.environment["LANG"] = "en_GB.UTF-8";
    fixture.patternsFile = ResourceBundle::main().path("ChromeSuggestions", "json");
    auto extractor = fixture.make();
    ASSERT_EQ(extractor.expressionCount(), 4u);
    const std::pair<std::string_view, std::string_view> cases[] = {
        // What the user typed, as a search or as an address.
        { "photo search, 1 of 1", "photo" },
        { "chrome://credits search, 2 of 2", "chrome://credits" },
        { "chrome://credits, 1 of 2", "chrome://credits" },
        { "photo editor search, 1 of 4", "photo editor" },
        // Suggestions of the search engine, past searches, entities.
        { "photoshop search suggestion, 2 of 5", "photoshop" },
        { "photoshop search from history, 3 of 5", "photoshop" },
        { "photoshop search suggestion, press Tab then Enter to Remove Suggestion., 2 of 5", "photoshop" },
        { "photoshop, Image editing software, search suggestion, 4 of 6", "photoshop" },
        // A suggestion's ", " belongs to it; only Chromium's own suffixes end it.
        { "rome, italy search suggestion, 2 of 5", "rome, italy" },
        { "rome, italy search from history, currently open, press Tab then Enter to switch to the open tab, 1 of 3",
            "rome, italy" },
        { "rome, italy search suggestion, Press tab for more search shortcuts available after this search "
          "suggestion, 2 of 5",
            "rome, italy" },
        { "rome, italy search suggestion, multiple actions are available, press Tab to cycle through them, 2 of 5",
            "rome, italy" },
        // Pages from the history: their title.
        { "Photo editor online https://example.com/photo location from history, 3 of 5", "Photo editor online" },
        // Typed text stays whole, even when it reads like a label.
        { "photo", "photo" },
        { "photo editor search", "photo editor search" },
        { "photoshop search suggestion", "photoshop search suggestion" },
        { "chrome://credits", "chrome://credits" },
        { "research", "research" },
        { "", "" },
        // Beyond the basic multilingual plane and with combining marks, the
        // whole text is matched and the capture keeps every code unit.
        { "\xf0\x9f\x93\xb7 cafe\xcc\x81 search suggestion, 1 of 3", "\xf0\x9f\x93\xb7 cafe\xcc\x81" },
        { "\xf0\x9f\x93\xb7\xf0\x9f\x8e\xa8", "\xf0\x9f\x93\xb7\xf0\x9f\x8e\xa8" },
    };
    for (const auto& [text, query] : cases)
        EXPECT_EQ(extractor.extractQuery(text), query) << text;
}

// The same labels in Chromium's German and French: its own strings for
// these row kinds (the history row's stays English in both), and the
// omnibox read under the test desktop with the browser in each language.
// Suffixes and the position are worded per language, so a query may hold
// ", " and quotes.
TEST(ChromeOmniboxValueExtractor, ReadsQueriesOutOfChromiumsGermanAndFrenchOmniboxTexts)
{
    struct Case {
        std::string_view text;
        std::string_view query;
    };
    const std::pair<std::string, std::vector<Case>> locales[] = {
        { "de_DE.UTF-8",
            {
                { "\"pho\" suchen, 1 von 2", "pho" },
                { "\"chrome://credits\" suchen, 2 von 2", "chrome://credits" },
                { "chrome://credits, 1 von 2", "chrome://credits" },
                { "\"\"a b\"\" suchen, 1 von 1", "\"a b\"" },
                { "Suchvorschlag: photoshop, 2 von 5", "photoshop" },
                { "Suchvorschlag: rom, italien, 2 von 5", "rom, italien" },
                { "Suchvorschlag: photoshop\u00a0\u2013 dr\u00fccke die Tabulatortaste und dann die Eingabetaste, um den "
                  "Vorschlag zu entfernen., 2 von 5",
                    "photoshop" },
                { "Suchvorschlag: photoshop, derzeit ge\u00f6ffnet, Tabulatortaste und dann Eingabetaste dr\u00fccken, um "
                  "zum offenen Tab zu wechseln, 2 von 5",
                    "photoshop" },
                { "\"photoshop\" im Verlauf suchen, 3 von 5", "photoshop" },
                { "photoshop, Bildbearbeitungsprogramm, Suchvorschlag, 4 von 6", "photoshop" },
                { "Photo editor online file:///tmp/pages/photo.html location from history\u00a0\u2013 dr\u00fccke die "
                  "Tabulatortaste und dann die Eingabetaste, um den Vorschlag zu entfernen., 2 von 2",
                    "Photo editor online" },
                // Typed text, and English labels, stay whole.
                { "\"pho\" suchen", "\"pho\" suchen" },
                { "Suchvorschlag: photoshop", "Suchvorschlag: photoshop" },
                { "photo search, 1 of 1", "photo search, 1 of 1" },
                { "pho", "pho" },
            } },
        { "fr_FR.UTF-8",
            {
                { "Recherche sur \"pho\", 1 sur 2", "pho" },
                { "Recherche sur \"chrome://credits\", 2 sur 2", "chrome://credits" },
                { "chrome://credits, 1 sur 2", "chrome://credits" },
                { "Recherche sur \"dis \"bonjour\"\", 1 sur 1", "dis \"bonjour\"" },
                { "x\", 1 sur 2", "x\"" },
                { "Suggestion de recherche sur \"photoshop\", 2 sur 5", "photoshop" },
                { "Suggestion de recherche sur \"rome, italie\", 2 sur 5", "rome, italie" },
                { "Suggestion de recherche sur \"photoshop\", appuyez sur Tabulation, puis sur Entr\u00e9e pour supprimer "
                  "la suggestion., 2 sur 5",
                    "photoshop" },
                { "Recherche sur \"photoshop\" dans l'historique, 3 sur 5", "photoshop" },
                { "photoshop, Logiciel de retouche d'images, suggestion de recherche, 4 sur 6", "photoshop" },
                { "Photo editor online file:///tmp/pages/photo.html location from history, appuyez sur Tabulation, puis "
                  "sur Entr\u00e9e pour supprimer la suggestion., 2 sur 2",
                    "Photo editor online" },
                { "Recherche sur \"pho\"", "Recherche sur \"pho\"" },
                { "photo search, 1 of 1", "photo search, 1 of 1" },
                { "pho", "pho" },
            } },
    };
    for (const auto& [lang, cases] : locales) {
        SCOPED_TRACE(lang);
        Fixture fixture;
        fixture.environment["LANG"] = lang;
        fixture.patternsFile = ResourceBundle::main().path("ChromeSuggestions", "json");
        auto extractor = fixture.make();
        ASSERT_EQ(extractor.expressionCount(), 4u);
        for (const auto& [text, query] : cases)
            EXPECT_EQ(extractor.extractQuery(text), query) << text;
    }
}

// A pattern with nested repetition backtracks exponentially on a text that
// almost matches; without limits this extraction would stall for hours.
TEST(ChromeOmniboxValueExtractor, StopsARunawayMatchAtItsLimitAndTriesTheNextExpression)
{
    Fixture fixture;
    fixture.environment["LANG"] = "en_US";
    fixture.patternsFile = fixture.folder.write("ChromeSuggestions.json",
        R"({"en": {"historySuggestion": "^(x)$", "mediaSuggestion": "^((a+)+)$", "searchSuggestion": "^((a|aa)+)$", "userSearch": "^(a+)b$"}})");
    auto extractor = fixture.make();
    std::string text(60, 'a');
    text += 'b';
    EXPECT_EQ(extractor.extractQuery(text), std::string(60, 'a'));
    EXPECT_FALSE(fixture.messages(LogLevel::warning).empty());
}
