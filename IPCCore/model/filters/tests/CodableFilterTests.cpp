/*
 * Tests the wire form of `CodableFilter`: the exact JSON of a nested expression, and whether
 * decoded filters behave like the originals. They also cover skipped unknown keys, the
 * `DecodingError` kind each malformed input raises, and the refusal of over-deep nesting. Outcomes
 * are compared as text, so an error counts as matching only when its description is the same.
 */
#include "IPCCore/model/filters/CodableFilter.h"

#include "IPCCore/model/tests/FilterTestEvents.h"

#include "platform/foundation/DecodingError.h"

#include <gtest/gtest.h>

using namespace IPCCore;
using namespace FilterTests;
using platform::foundation::DecodingError;

namespace {

class CodableFilterTest : public FilterTest { };

} // namespace

TEST_F(CodableFilterTest, CodesTheExpressionAsNestedAnyCodables)
{
    // In the expected JSON the filter sits under "c", and each condition is {"t": type name, "w":
    // [record]}. `isNotEqualTo` appears as a `LogicalNot` around `IsEqualToValue`.
    CodableFilter filter((progressPath > 5) && isNotEqualTo(progressPath, 7));
    EXPECT_EQ(encode(filter),
        R"({"c":{"t":"IPCCore.FilterConditions.LogicalAnd","w":[{)"
        R"("l":{"t":"IPCCore.FilterConditions.IsGreaterThanValue","w":[{"v":{"t":"Swift.Int","w":[5]},"k":"TestEvent.progress"}]},)"
        R"("r":{"t":"IPCCore.FilterConditions.LogicalNot","w":[{"c":{"t":"IPCCore.FilterConditions.IsEqualToValue","w":[{"v":{"t":"Swift.Int","w":[7]},"k":"TestEvent.progress"}]}}]})"
        R"(}]}})");
}

TEST_F(CodableFilterTest, ADecodedFilterEvaluatesLikeTheOriginal)
{
    std::vector<CodableFilter> filters {
        CodableFilter((progressPath > 5) && isNotEqualTo(progressPath, 7)),
        CodableFilter(matchesWildcard(namePath, "a*") || matchesRegex(namePath, "z$")),
        CodableFilter(collectionContains(tagsPath, std::string("x"))
            && contains(std::vector<std::int64_t> { 1, 8 }, progressPath)),
        CodableFilter(!(ratioPath <= 0.5) || isEqualTo(flagPath, true)),
    };
    std::vector<DynamicValue> events;
    // Progress 1, 6, 7 and 8 sit on both sides of each condition. For example, 6 passes "> 5 && !=
    // 7" and 7 fails it. Names alternate between "abz" (odd) and "zz" (even), tags are ["x"] only
    // above 5, and ratios run from 0.1 to 0.8.
    for (std::int64_t progress : { 1, 6, 7, 8 }) {
        TestEvent value;
        value.progress = progress;
        value.name = progress % 2 ? "abz" : "zz";
        value.tags = progress > 5 ? std::vector<std::string> { "x" } : std::vector<std::string> {};
        value.ratio = progress / 10.0;
        events.push_back(event(value));
    }
    // An event of another type makes the comparisons cover the errors as well as true and false.
    events.push_back(DynamicValue::make(OtherEvent {}));
    for (const CodableFilter& filter : filters) {
        // Each filter goes through one encode and decode round trip, and is then checked against
        // every event.
        CodableFilter decoded = decodeFilter(encode(filter));
        for (const DynamicValue& value : events)
            EXPECT_EQ(outcome(decoded, value), outcome(filter, value)) << encode(filter);
    }
}

TEST_F(CodableFilterTest, IgnoresUnknownKeysInConditionObjects)
{
    // `filterOf` takes a bare condition, while `decodeFilter` takes the whole filter object. The
    // unknown "x" at the top level and "z" inside the record must both be skipped.
    CodableFilter plain = filterOf(
        R"({"t":"IPCCore.FilterConditions.IsGreaterThanValue","w":[{"v":{"t":"Swift.Int","w":[5]},"k":"TestEvent.progress"}]})");
    CodableFilter extra = decodeFilter(
        R"({"x":1,"c":{"t":"IPCCore.FilterConditions.IsGreaterThanValue","w":[{"z":[],"v":{"t":"Swift.Int","w":[5]},"k":"TestEvent.progress"}]}})");
    for (std::int64_t progress : { 4, 6 }) {
        TestEvent value;
        value.progress = progress;
        EXPECT_EQ(outcome(extra, event(value)), outcome(plain, event(value)));
    }
}

TEST_F(CodableFilterTest, DecodingFailsOnUnknownNamesAndMissingKeys)
{
    // An unknown type name and an unknown key-path name fail with their own error types rather
    // than `DecodingError`.
    EXPECT_THROW(filterOf(R"({"t":"IPCCore.FilterConditions.Unknown","w":[{}]})"), AnyCodableError);
    EXPECT_THROW(
        filterOf(
            R"({"t":"IPCCore.FilterConditions.IsEqualToValue","w":[{"v":{"t":"Swift.Int","w":[5]},"k":"TestEvent.unknown"}]})"),
        CodableKeyPath::Error);
    struct Case {
        const char* json;
        DecodingError::Kind kind;
    };
    // The cases are: no "c"; no "v"; no "k"; a pattern that is a number rather than text; and a
    // `LogicalAnd` whose "l" is a `LogicalNot` without "c", which fails while the fields are
    // decoded in order.
    const Case cases[] = {
        { R"({})", DecodingError::Kind::keyNotFound },
        { R"({"c":{"t":"IPCCore.FilterConditions.IsEqualToValue","w":[{"k":"TestEvent.progress"}]}})",
            DecodingError::Kind::keyNotFound },
        { R"({"c":{"t":"IPCCore.FilterConditions.IsEqualToValue","w":[{"v":{"t":"Swift.Int","w":[5]}}]}})",
            DecodingError::Kind::keyNotFound },
        { R"({"c":{"t":"IPCCore.FilterConditions.MatchesWildcard","w":[{"p":5,"k":"TestEvent.name"}]}})",
            DecodingError::Kind::typeMismatch },
        { R"({"c":{"t":"IPCCore.FilterConditions.LogicalAnd","w":[{"l":{"t":"IPCCore.FilterConditions.LogicalNot","w":[{}]}}]}})",
            DecodingError::Kind::keyNotFound },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        try {
            decodeFilter(c.json);
            // Reached only when decoding accepts the input; any error other than `DecodingError`
            // escapes and also fails the test.
            ADD_FAILURE();
        } catch (const DecodingError& error) {
            EXPECT_EQ(error.kind(), c.kind);
        }
    }
}

// A peer's filter nested past the limit must fail, not overflow the stack.
TEST_F(CodableFilterTest, RefusesConditionsNestedPastTheLimit)
{
    std::string leaf
        = R"({"t":"IPCCore.FilterConditions.IsGreaterThanValue","w":[{"v":{"t":"Swift.Int","w":[5]},"k":"TestEvent.progress"}]})";
    std::string json = leaf;
    // Forty `LogicalNot` wrappers each add an object-and-array level around the leaf, more than
    // decoding allows, so it must fail with `dataCorrupted`.
    for (int i = 0; i < 40; ++i)
        json = R"({"t":"IPCCore.FilterConditions.LogicalNot","w":[{"c":)" + json + "}]}";
    try {
        filterOf(json);
        FAIL();
    } catch (const DecodingError& error) {
        EXPECT_EQ(error.kind(), DecodingError::Kind::dataCorrupted);
    }
}
