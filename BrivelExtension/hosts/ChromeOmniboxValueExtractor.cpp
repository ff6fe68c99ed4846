#include "BrivelExtension/hosts/ChromeOmniboxValueExtractor.h"

#include "BrivelExtension/accessibility/AccessibilityItem.h"
#include "BrivelExtension/resources/Files.h"
#include "BrivelExtension/resources/ResourceBundle.h"

#include "platform/foundation/Error.h"
#include "platform/foundation/JSONDecoder.h"
#include "platform/foundation/RegularFile.h"

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <map>
#include <mutex>
#include <set>

namespace BrivelExtension {

namespace {

using platform::foundation::Error;
using platform::foundation::NSLocalizedDescriptionKey;
using platform::foundation::RegularFileError;

// About this many milliseconds of matching per expression (ICU counts steps
// of its engine, which it scales to roughly a millisecond each).
constexpr std::int32_t kMatchTimeLimit = 50;
// Bytes of ICU's backtracking stack per match; its default is 8 MB.
constexpr std::int32_t kMatchStackLimit = 1 << 20;

constexpr std::string_view kReadErrorDomain = "NSCocoaErrorDomain";
// NSFileReadUnknownError.
constexpr std::int64_t kReadErrorCode = 256;
// A browser's Preferences holds tens to hundreds of KB and grows to a few MB
// on a long-used profile; this leaves room several times over while keeping
// what start-up reads and parses on the main thread bounded.
constexpr std::size_t kMaxPreferencesBytes = 16 * 1024 * 1024;
constexpr std::string_view kRegexErrorDomain = "NSCocoaErrorDomain";
// NSFormattingError, what the platform's regular expressions report for a
// pattern that does not compile.
constexpr std::int64_t kRegexErrorCode = 2048;

std::optional<std::filesystem::path> userConfigHome(const EnvironmentLookup& environment)
{
    if (auto config = environment("XDG_CONFIG_HOME"); config && !config->empty())
        return std::filesystem::path(*config);
    if (auto home = environment("HOME"); home && !home->empty())
        return std::filesystem::path(*home) / ".config";
    return std::nullopt;
}

// Chrome's settings are read again each time its window comes up: a file
// refused once is said so once a run, not at every switch of window.
bool isFirstRefusalOf(const std::filesystem::path& file)
{
    static std::mutex mutex;
    static std::set<std::filesystem::path> refused; // guarded by mutex
    std::lock_guard lock(mutex);
    return refused.insert(file).second;
}

std::map<std::string, ChromeOmniboxValueExtractor::Patterns> loadPatterns(const std::filesystem::path& file)
{
    auto cannotOpen = [&] {
        return Error(std::string(kReadErrorDomain), kReadErrorCode,
            { { std::string(NSLocalizedDescriptionKey),
                "The file \xe2\x80\x9c" + file.filename().string()
                    + "\xe2\x80\x9d couldn\xe2\x80\x99t be opened." } });
    };
    std::optional<std::string> bytes;
    try {
        bytes = readFile(file, ResourceBundle::kMaxFileBytes);
    } catch (const RegularFileError&) {
        throw cannotOpen();
    }
    if (!bytes)
        throw cannotOpen();
    return platform::foundation::JSONDecoder().decode<std::map<std::string, ChromeOmniboxValueExtractor::Patterns>>(*bytes);
}

std::shared_ptr<const icu::RegexPattern> compile(const std::string& pattern)
{
    UErrorCode status = U_ZERO_ERROR;
    UParseError parseError {};
    std::unique_ptr<icu::RegexPattern> compiled(
        icu::RegexPattern::compile(icu::UnicodeString::fromUTF8(pattern), 0, parseError, status));
    if (U_FAILURE(status) || !compiled) {
        throw Error(std::string(kRegexErrorDomain), kRegexErrorCode,
            { { std::string(NSLocalizedDescriptionKey),
                "The value \xe2\x80\x9c" + pattern + "\xe2\x80\x9d is invalid (" + u_errorName(status) + " at offset "
                    + std::to_string(parseError.offset) + ")." } });
    }
    return compiled;
}

} // namespace

ChromeOmniboxValueExtractor::Sources ChromeOmniboxValueExtractor::Sources::program()
{
    return Sources {
        .configHome = userConfigHome(processEnvironment).value_or(std::filesystem::path()),
        .environment = processEnvironment,
        .patternsFile = ResourceBundle::main().path("ChromeSuggestions", "json"),
    };
}

std::optional<std::string> ChromeOmniboxValueExtractor::chromeCustomLocale(
    const std::filesystem::path& configHome, const Tracewell::Logger& logger)
{
    if (configHome.empty())
        return std::nullopt;
    for (auto browser : { "google-chrome", "chromium" }) {
        const auto file = configHome / browser / "Default" / "Preferences";
        std::optional<boost::json::value> preferences;
        try {
            preferences = readJSONFile(file, kMaxPreferencesBytes);
        } catch (const RegularFileError& error) {
            // The path is the user's own configuration folder; nothing of the
            // file's contents is logged.
            if (isFirstRefusalOf(file))
                logger.log(Tracewell::LogLevel::warning,
                    "Skipping Chrome settings " + file.string() + ": " + error.localizedDescription());
            continue;
        }
        if (!preferences || !preferences->is_object())
            continue;
        const auto* intl = preferences->as_object().if_contains("intl");
        const auto* locale = intl && intl->is_object() ? intl->as_object().if_contains("app_locale") : nullptr;
        if (!locale)
            continue;
        // The first browser that sets the key decides, even with a value
        // that is no language: then the environment's locale applies.
        if (!locale->is_string() || locale->as_string().empty())
            return std::nullopt;
        return std::string(locale->as_string());
    }
    return std::nullopt;
}

ChromeOmniboxValueExtractor::ChromeOmniboxValueExtractor(std::shared_ptr<Tracewell::Logger> logger)
    : ChromeOmniboxValueExtractor(std::move(logger), Sources::program())
{
}

ChromeOmniboxValueExtractor::ChromeOmniboxValueExtractor(std::shared_ptr<Tracewell::Logger> logger, const Sources& sources)
    : m_logger(std::move(logger))
{
    using Tracewell::LogLevel;

    std::string locale;
    if (auto custom = chromeCustomLocale(sources.configHome, *m_logger)) {
        m_logger->log(LogLevel::info, "Detected Chrome custom locale: " + *custom);
        locale = canonicalLocaleIdentifier(*custom);
    } else {
        locale = userLocaleIdentifier(sources.environment);
        m_logger->log(LogLevel::info, "Using system locale for Chrome: " + locale);
    }

    if (!sources.patternsFile) {
        m_logger->log(LogLevel::error, "Unable to to determine location of the ChromeSuggestions.json file");
        return;
    }
    std::map<std::string, Patterns> table;
    try {
        table = loadPatterns(*sources.patternsFile);
    } catch (const std::exception& error) {
        m_logger->log(error, "Unable to load patterns for Google Chrome omnibox suggestions");
        return;
    }

    const Patterns* patterns = nullptr;
    for (const auto& key : { locale, languageCode(locale) }) {
        if (auto found = table.find(key); !key.empty() && found != table.end()) {
            patterns = &found->second;
            break;
        }
    }
    if (!patterns)
        return;

    for (const auto* pattern : { &patterns->searchSuggestion, &patterns->mediaSuggestion, &patterns->historySuggestion,
             &patterns->userSearch }) {
        try {
            m_regexes.push_back(compile(*pattern));
        } catch (const std::exception& error) {
            m_logger->log(error, "Unable to compile regular expression for pattern: " + *pattern);
        }
    }
}

std::string ChromeOmniboxValueExtractor::extractQuery(std::string_view omniboxText) const
{
    const auto text = icu::UnicodeString::fromUTF8(icu::StringPiece(omniboxText.data(), omniboxText.size()));
    for (const auto& regex : m_regexes) {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::RegexMatcher> matcher(regex->matcher(text, status));
        if (U_FAILURE(status))
            continue;
        matcher->setTimeLimit(kMatchTimeLimit, status);
        matcher->setStackLimit(kMatchStackLimit, status);
        if (U_FAILURE(status) || matcher->groupCount() < 1)
            continue;
        const bool found = matcher->find(status);
        if (U_FAILURE(status)) {
            m_logger->log(Tracewell::LogLevel::warning,
                std::string("Omnibox pattern stopped at its limit (") + u_errorName(status) + "); trying the next");
            continue;
        }
        // A group 1 that took no part in the match captured no query.
        if (!found || matcher->start(1, status) < 0 || U_FAILURE(status))
            continue;
        std::string query;
        matcher->group(1, status).toUTF8String(query);
        if (U_FAILURE(status))
            continue;
        return query;
    }
    return std::string(omniboxText);
}

std::string ChromeOmniboxValueExtractor::extractQuery(const AccessibilityItem& omnibox) const
{
    return extractQuery(omnibox.stringAttribute("AXValue").value_or(std::string()));
}

std::vector<std::string> ChromeOmniboxValueExtractor::expressionPatterns() const
{
    std::vector<std::string> patterns;
    for (const auto& regex : m_regexes) {
        std::string pattern;
        regex->pattern().toUTF8String(pattern);
        patterns.push_back(std::move(pattern));
    }
    return patterns;
}

} // namespace BrivelExtension
