#pragma once

// ChromeOmniboxValueExtractor: reads the typed query out of Google Chrome's
// omnibox text, which is not always the bare query, with regular
// expressions chosen by the browser's interface language.
//
// The patterns live in the program's resource "ChromeSuggestions.json": one
// JSON object whose keys are locale identifiers ("en_GB") or bare language
// codes ("en") and whose values hold four patterns, one per kind of omnibox
// text; group 1 of each captures the query. They are tried in the order
// search suggestion, media suggestion, history suggestion, the user's own
// search; the first that matches decides.
//
// The language: Chrome and Chromium on Linux keep the interface language the
// user chose in the JSON file "Preferences" of the default profile, under
// `intl.app_locale` ($XDG_CONFIG_HOME, else ~/.config, then
// "google-chrome/Default/Preferences" and "chromium/Default/Preferences",
// the first that sets the key). Without it they follow the locale
// environment, and so does this: LANGUAGE, LC_ALL, LC_MESSAGES, LANG
// (UserLocale.h).
//
//     ChromeOmniboxValueExtractor extractor(Tracewell::Logger::module());
//     extractor.extractQuery("photoshop search suggestion, 2 of 5"); // "photoshop"
//
// Made on the main thread, once per activation of Chrome: construction reads
// the files, compiles the patterns and logs. Never fails: without usable
// patterns every extraction returns the whole text. Afterwards immutable;
// copies share the compiled patterns, and `extractQuery` may be called from
// any thread.
//
// Each match runs under ICU's time and stack limits, so no pattern can stall
// the main thread on a long or hostile text: a match that hits a limit
// counts as no match, with a warning.

#include "BrivelExtension/resources/UserLocale.h"

#include "logging/Logger.h"
#include "platform/foundation/JSONCoding.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include <unicode/uversion.h>

U_NAMESPACE_BEGIN
class RegexPattern;
U_NAMESPACE_END

namespace BrivelExtension {

struct AccessibilityItem;

class ChromeOmniboxValueExtractor {
public:
    struct Patterns {
        std::string historySuggestion;
        std::string mediaSuggestion;
        std::string searchSuggestion;
        std::string userSearch;

        static constexpr auto codingFields = std::tuple {
            platform::foundation::codingField("historySuggestion", &Patterns::historySuggestion),
            platform::foundation::codingField("mediaSuggestion", &Patterns::mediaSuggestion),
            platform::foundation::codingField("searchSuggestion", &Patterns::searchSuggestion),
            platform::foundation::codingField("userSearch", &Patterns::userSearch),
        };
    };

    // Where an extractor reads the language and the patterns.
    struct Sources {
        // The folder holding the browsers' settings folders.
        std::filesystem::path configHome;
        EnvironmentLookup environment;
        // The pattern resource; none when the program's bundle lacks it.
        std::optional<std::filesystem::path> patternsFile;

        // The user's: $XDG_CONFIG_HOME or ~/.config, the process environment,
        // the program's resource.
        static Sources program();
    };

    // Logs on `logger` as it reads and compiles; reads the program's sources.
    explicit ChromeOmniboxValueExtractor(std::shared_ptr<Tracewell::Logger> logger);
    ChromeOmniboxValueExtractor(std::shared_ptr<Tracewell::Logger> logger, const Sources& sources);

    // The query in an omnibox text: group 1 of the first expression that
    // matches, else the whole text.
    std::string extractQuery(std::string_view omniboxText) const;
    // The query in the omnibox's "AXValue", the empty text when it has none.
    std::string extractQuery(const AccessibilityItem& omnibox) const;

    // How many expressions compiled; the patterns in the order they are tried.
    std::size_t expressionCount() const { return m_regexes.size(); }
    std::vector<std::string> expressionPatterns() const;

    // The interface language Chrome's settings name, as written there, or none
    // (a missing file or key, or a value that is not a non-empty text). A
    // settings file that is anything but a regular file of at most 16 MiB (a
    // FIFO, a device, a link to one, an oversized file), or cannot be read,
    // is skipped with one warning on `logger`, without waiting on it.
    static std::optional<std::string> chromeCustomLocale(
        const std::filesystem::path& configHome, const Tracewell::Logger& logger);

private:
    std::shared_ptr<Tracewell::Logger> m_logger;
    std::vector<std::shared_ptr<const icu::RegexPattern>> m_regexes;
};

} // namespace BrivelExtension
