#pragma once

// The user's language preference, read from the POSIX locale environment.
//
// `LANGUAGE` (a colon-separated list of preferences) comes first unless the
// locale is "C" or "POSIX", then the first set of `LC_ALL`, `LC_MESSAGES` and
// `LANG`, which is the locale itself. Identifiers are returned in canonical
// form ("de_DE", "pt_BR", "sr_Latn_RS"): charset and modifier parts
// (".UTF-8", "@euro") are dropped, hyphens become underscores. With no
// locale set, or the "C" locale, the user's locale is "en_US_POSIX".
//
//     auto languages = preferredLocaleIdentifiers();  // {"de_CH", "de_DE"} for LANGUAGE=de_CH:de LANG=de_DE.UTF-8
//     languageCode(languages.front());               // "de"
//
// Pure functions; the environment is passed in, so tests need not change
// the process's own.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace BrivelExtension {

using EnvironmentLookup = std::function<std::optional<std::string>(std::string_view name)>;

// Reads the process environment (getenv).
std::optional<std::string> processEnvironment(std::string_view name);

// The canonical form of a locale identifier ("en-us" and "en_US.UTF-8" give
// "en_US"); empty for an empty identifier.
std::string canonicalLocaleIdentifier(std::string_view identifier);

// The identifier's language code ("pt_BR" gives "pt"); empty when it has none.
std::string languageCode(std::string_view identifier);

// The user's locale: the first of LC_ALL, LC_MESSAGES and LANG that is set and
// not empty, canonical; "en_US_POSIX" when none is, or for "C" and "POSIX".
std::string userLocaleIdentifier(const EnvironmentLookup& environment = processEnvironment);

// The languages to look texts up in, most preferred first, canonical and
// without repeats: LANGUAGE's entries (unless the locale is "C" or "POSIX"),
// then the user's locale. Never empty.
std::vector<std::string> preferredLocaleIdentifiers(const EnvironmentLookup& environment = processEnvironment);

} // namespace BrivelExtension
