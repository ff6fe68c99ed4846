/*
 * Tests the locale helpers against fixed environments instead of the process's own. Identifiers
 * are canonicalised and reduced to a language code, and the user's locale and preference list are
 * derived from case tables of LC_ALL, LC_MESSAGES, LANG and LANGUAGE.
 */
#include "BrivelExtension/resources/UserLocale.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

using namespace BrivelExtension;

namespace {

// A variable absent from the map reads as unset (nullopt). One mapped to "" is returned as set but
// empty, which the empty-LC_ALL case needs.
EnvironmentLookup environmentOf(std::map<std::string, std::string> variables)
{
    return [variables = std::move(variables)](std::string_view name) -> std::optional<std::string> {
        auto found = variables.find(std::string(name));
        if (found == variables.end())
            return std::nullopt;
        return found->second;
    };
}

} // namespace

TEST(UserLocale, CanonicalisesPosixAndHyphenatedIdentifiers)
{
    struct Case {
        std::string_view identifier;
        std::string_view canonical;
        std::string_view language;
    };
    // The last case checks that an empty identifier gives empty results rather than failing.
    const Case cases[] = {
        { "en-US", "en_US", "en" },
        { "de_DE.UTF-8", "de_DE", "de" },
        { "de_DE.UTF-8@euro", "de_DE", "de" },
        { "pt-BR", "pt_BR", "pt" },
        { "zh-Hans-CN", "zh_Hans_CN", "zh" },
        { "fr", "fr", "fr" },
        { "", "", "" },
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.identifier);
        EXPECT_EQ(canonicalLocaleIdentifier(entry.identifier), entry.canonical);
        EXPECT_EQ(languageCode(entry.identifier), entry.language);
    }
}

TEST(UserLocale, TakesTheLocaleFromTheFirstSetVariableAndLanguagePreferencesFirst)
{
    struct Case {
        std::map<std::string, std::string> environment;
        std::string_view locale;
        std::vector<std::string> preferred;
    };
    // In "de_CH:fr::de_DE" the empty entry between the colons is skipped, and de_DE, which LANG
    // also gives, appears only once. "C.UTF-8" loses its charset, becomes "C", and so maps to
    // en_US_POSIX.
    const Case cases[] = {
        { {}, "en_US_POSIX", { "en_US_POSIX" } },
        { { { "LANG", "C.UTF-8" } }, "en_US_POSIX", { "en_US_POSIX" } },
        { { { "LANG", "de_DE.UTF-8" } }, "de_DE", { "de_DE" } },
        { { { "LANG", "de_DE.UTF-8" }, { "LC_MESSAGES", "fr_CA.UTF-8" } }, "fr_CA", { "fr_CA" } },
        { { { "LANG", "de_DE.UTF-8" }, { "LC_MESSAGES", "fr_CA" }, { "LC_ALL", "it_IT" } }, "it_IT", { "it_IT" } },
        // An empty variable counts as unset.
        { { { "LC_ALL", "" }, { "LANG", "es_ES" } }, "es_ES", { "es_ES" } },
        { { { "LANG", "de_DE.UTF-8" }, { "LANGUAGE", "de_CH:fr::de_DE" } }, "de_DE", { "de_CH", "fr", "de_DE" } },
        // With the C locale LANGUAGE does not count.
        { { { "LANG", "C" }, { "LANGUAGE", "de" } }, "en_US_POSIX", { "en_US_POSIX" } },
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(::testing::PrintToString(entry.environment));
        auto environment = environmentOf(entry.environment);
        EXPECT_EQ(userLocaleIdentifier(environment), entry.locale);
        EXPECT_EQ(preferredLocaleIdentifiers(environment), entry.preferred);
    }
}
