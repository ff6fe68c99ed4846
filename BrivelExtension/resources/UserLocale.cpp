/*
 * Derives the user's locale identifiers from environment variables, canonicalizing POSIX-style
 * names with ICU. The environment comes in as a lookup function, and processEnvironment reads the
 * real one through getenv. userLocaleIdentifier answers en_US_POSIX when nothing or C/POSIX is
 * set; preferredLocaleIdentifiers lists the LANGUAGE entries first, then that locale, with no
 * duplicates.
 */
#include "BrivelExtension/resources/UserLocale.h"

#include <unicode/locid.h>

#include <algorithm>
#include <cstdlib>

namespace BrivelExtension {

namespace {

constexpr std::string_view kPosixLocale = "en_US_POSIX";

// The locale as the environment sets it; none when nothing is set.
std::optional<std::string> environmentLocale(const EnvironmentLookup& environment)
{
    // The first non-empty variable wins, so LC_ALL overrides LC_MESSAGES, which overrides LANG.
    for (std::string_view name : { "LC_ALL", "LC_MESSAGES", "LANG" }) {
        auto value = environment(name);
        if (value && !value->empty())
            return value;
    }
    return std::nullopt;
}

bool isPosixLocale(std::string_view value)
{
    // Charset and modifier are stripped first, so "C.UTF-8" and "POSIX@euro" both count.
    auto base = value.substr(0, value.find_first_of(".@"));
    return base == "C" || base == "POSIX";
}

} // namespace

std::optional<std::string> processEnvironment(std::string_view name)
{
    // Unset gives none; a variable set to "" comes back empty and is skipped by environmentLocale.
    const char* value = std::getenv(std::string(name).c_str());
    if (!value)
        return std::nullopt;
    return std::string(value);
}

std::string canonicalLocaleIdentifier(std::string_view identifier)
{
    // POSIX locale names carry a charset and a modifier that locale
    // identifiers do not have.
    auto base = std::string(identifier.substr(0, identifier.find_first_of(".@")));
    if (base.empty())
        return {};
    // "pt-BR.UTF-8" has become "pt-BR", and now "pt_BR", the form ICU parses.
    std::replace(base.begin(), base.end(), '-', '_');
    auto locale = icu::Locale::createCanonical(base.c_str());
    // A locale ICU cannot build keeps the underscore form rather than being dropped.
    if (locale.isBogus())
        return base;
    return locale.getName();
}

std::string languageCode(std::string_view identifier)
{
    auto canonical = canonicalLocaleIdentifier(identifier);
    // Takes only the language part: "pt_BR" gives "pt".
    return icu::Locale(canonical.c_str()).getLanguage();
}

std::string userLocaleIdentifier(const EnvironmentLookup& environment)
{
    auto locale = environmentLocale(environment);
    if (!locale || isPosixLocale(*locale))
        return std::string(kPosixLocale);
    auto canonical = canonicalLocaleIdentifier(*locale);
    // A value such as ".UTF-8" has an empty base, so it also falls back to en_US_POSIX.
    return canonical.empty() ? std::string(kPosixLocale) : canonical;
}

std::vector<std::string> preferredLocaleIdentifiers(const EnvironmentLookup& environment)
{
    std::vector<std::string> identifiers;
    auto add = [&](std::string identifier) {
        if (!identifier.empty() && std::find(identifiers.begin(), identifiers.end(), identifier) == identifiers.end())
            identifiers.push_back(std::move(identifier));
    };
    auto locale = environmentLocale(environment);
    // As gettext does, LANGUAGE counts only when a real locale is set.
    if (locale && !isPosixLocale(*locale)) {
        if (auto list = environment("LANGUAGE")) {
            std::string_view rest = *list;
            while (!rest.empty()) {
                auto end = rest.find(':');
                // Empty entries such as the middle one in "de::fr" canonicalize to "" and add
                // drops them.
                add(canonicalLocaleIdentifier(rest.substr(0, end)));
                rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
            }
        }
    }
    // Always added last; when LANGUAGE already named it, it keeps its earlier place.
    add(userLocaleIdentifier(environment));
    return identifiers;
}

} // namespace BrivelExtension
