/*
 * Tests the wildcard and regular-expression conditions on `TestEvent`'s name. Wildcards must cover
 * the whole text, where `*` stands for any run and `?` for one user-perceived character. They
 * compare by canonical equivalence and are case-sensitive. Regular expressions search anywhere
 * with default options. An invalid expression evaluates to false and still encodes and decodes. A
 * property that is not text gives `invalidValueForOperation`. The helpers wrap a name into an
 * event and return `outcome`'s string.
 */
#include "IPCCore/model/filters/PatternConditions.h"

#include "IPCCore/model/tests/FilterTestEvents.h"

#include <gtest/gtest.h>

using namespace IPCCore;
using namespace FilterTests;

namespace {

class PatternConditionsTest : public FilterTest { };

// Only the name is set; every other field keeps its default.
DynamicValue named(std::string name)
{
    TestEvent value;
    value.name = std::move(name);
    return event(std::move(value));
}

std::string wildcard(const std::string& pattern, const std::string& text)
{
    return outcome(matchesWildcard(namePath, pattern), named(text));
}

std::string regex(const std::string& pattern, const std::string& text)
{
    return outcome(matchesRegex(namePath, pattern), named(text));
}

} // namespace

TEST_F(PatternConditionsTest, WildcardsCoverTheWholeText)
{
    struct Case {
        const char* pattern;
        const char* text;
        const char* result;
    };
    // Worked cases: for "a*c" against "abcc", the star has to take "bc" to leave the final c. For
    // "*?", the `?` still needs one character after an empty star run. "a*" against "A" shows
    // case-sensitivity. "a\*" against "a*" is false because the backslash does not escape the star
    // and has no match in the text.
    const Case cases[] = {
        { "", "", "true" },
        { "", "a", "false" },
        { "*", "", "true" },
        { "**", "", "true" },
        { "*", "abc", "true" },
        { "?", "", "false" },
        { "?", "a", "true" },
        { "??", "a", "false" },
        { "*?", "", "false" },
        { "a?c", "abc", "true" },
        { "a?c", "ac", "false" },
        { "a*b", "acb", "true" },
        { "a*c", "abcc", "true" },
        { "*ab", "aab", "true" },
        { "a*", "A", "false" },
        { "a*", "a*b", "false" },
        { "a*", "ab*", "true" },
        { "a*b", "a*b", "true" },
        { "a\\*", "a*", "false" },
        // A pattern of stars alone matches every text, also one that holds
        // stars (the one-pass matcher would spend its star on them).
        { "*", "*a", "true" },
        { "*", "**", "true" },
        { "**", "*x*", "true" },
    };
    // On failure, the pattern and text are printed, since the loop hides which case failed.
    for (const auto& c : cases)
        EXPECT_EQ(wildcard(c.pattern, c.text), c.result) << "pattern " << c.pattern << " text " << c.text;
}

TEST_F(PatternConditionsTest, WildcardsStepOverUserPerceivedCharactersByCanonicalEquivalence)
{
    const std::string decomposedE = "e\xCC\x81";
    const std::string composedE = "\xC3\xA9";
    const std::string thumbsUpWithTone = "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD";
    const std::string family = "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7";
    EXPECT_EQ(wildcard("?", decomposedE), "true");
    EXPECT_EQ(wildcard("?", thumbsUpWithTone), "true");
    EXPECT_EQ(wildcard("a?b", "a" + family + "b"), "true");
    EXPECT_EQ(wildcard("??", decomposedE), "false");
    EXPECT_EQ(wildcard("caf" + composedE, "caf" + decomposedE), "true");
    EXPECT_EQ(wildcard("caf" + decomposedE + "*", "caf" + composedE + "s"), "true");
    // A combining mark after `?` makes another character than `?`.
    EXPECT_EQ(wildcard("?\xCC\x81", "a"), "false");
}

TEST_F(PatternConditionsTest, RegularExpressionsMatchAnywhereWithoutOptions)
{
    EXPECT_EQ(regex("b", "abc"), "true");
    // `^` anchors at the start of the text, so "b" is no longer found in the middle.
    EXPECT_EQ(regex("^b", "abc"), "false");
    EXPECT_EQ(regex("A", "a"), "false");
    // `.` does not match a newline without options.
    EXPECT_EQ(regex("^a.c$", "a\nc"), "false");
    EXPECT_EQ(regex("^\\d+$", "123"), "true");
    // The search covers the whole text, past characters outside the BMP.
    EXPECT_EQ(regex("x$", "\xF0\x9F\x98\x80\xF0\x9F\x98\x80x"), "true");
}

TEST_F(PatternConditionsTest, AnInvalidExpressionIsFalseForEveryEventButStillTravels)
{
    // Building with an unparsable pattern does not throw; every evaluation is false, even when the
    // text equals the pattern.
    auto builder = matchesRegex(namePath, "[unclosed");
    EXPECT_EQ(outcome(builder, named("[unclosed")), "false");
    // The pattern survives encoding and decoding unchanged and is still false after decoding.
    CodableFilter decoded = decodeFilter(encode(CodableFilter(builder)));
    EXPECT_EQ(outcome(decoded, named("x")), "false");
}

TEST_F(PatternConditionsTest, FailsForAPropertyThatIsNotText)
{
    auto other = DynamicValue::make(OtherEvent {});
    EXPECT_EQ(outcome(matchesWildcard(namePath, "*"), other), "invalidValueForOperation(nil, String)");
    EXPECT_EQ(outcome(matchesRegex(namePath, "[unclosed"), other), "invalidValueForOperation(nil, String)");
    TestEvent value;
    value.progress = 3;
    // Decoding a regex on the numeric progress succeeds; the failure comes only at evaluation, and
    // it names the value that was read.
    CodableFilter onNumber = filterOf(
        R"({"t":"IPCCore.FilterConditions.MatchesRegex","w":[{"p":"[","k":"TestEvent.progress"}]})");
    EXPECT_EQ(outcome(onNumber, event(value)), "invalidValueForOperation(Optional(3), String)");
    // Encoded form: the pattern is under "p" and the key path's registered name is under "k".
    EXPECT_EQ(encode(CodableFilter(matchesWildcard(namePath, "a*"))),
        R"({"c":{"t":"IPCCore.FilterConditions.MatchesWildcard","w":[{"p":"a*","k":"TestEvent.name"}]}})");
}
