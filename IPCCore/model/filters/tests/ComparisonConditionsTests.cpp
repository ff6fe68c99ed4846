/*
 * Tests the comparison conditions: the property is the left operand and a constant the right one.
 * It also covers the wire form of not-equal, type mismatches between the operands, and optional,
 * textual and NaN properties. It checks the errors raised instead of false, including which
 * operand is reported first.
 */
#include "IPCCore/model/filters/ComparisonConditions.h"

#include "IPCCore/model/tests/FilterTestEvents.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace IPCCore;
using namespace FilterTests;

namespace {

class ComparisonConditionsTest : public FilterTest { };

// A decoded comparison of `name` with the given constant JSON on the key path.
CodableFilter decodedComparison(
    const std::string& name, const std::string& constant, const std::string& keyPath)
{
    // For example, ("IsLessThanValue", `{"t":"Swift.Int","w":[5]}`, "TestEvent.progress") decodes
    // `{"t":"IPCCore.FilterConditions.IsLessThanValue","w":[{"v":…,"k":"TestEvent.progress"}]}`.
    return filterOf(R"({"t":"IPCCore.FilterConditions.)" + name + R"(","w":[{"v":)" + constant + R"(,"k":")"
        + keyPath + R"("}]})");
}

// There is no not-equal entry, because on the wire not-equal is a negation of `IsEqualToValue`.
const char* const kComparisons[] = { "IsEqualToValue", "IsGreaterThanValue", "IsGreaterThanOrEqualToValue",
    "IsLessThanValue", "IsLessThanOrEqualToValue" };

} // namespace

TEST_F(ComparisonConditionsTest, ComparesThePropertyAsTheLeftOperand)
{
    struct Case {
        std::int64_t property;
        const char* equal;
        const char* notEqual;
        const char* greater;
        const char* greaterOrEqual;
        const char* less;
        const char* lessOrEqual;
    };
    // The constant is 5 in every row. For example, progress 6 gives `> 5` true and `<= 5` false,
    // and progress 5 satisfies `==`, `>=` and `<=`.
    const Case cases[] = {
        { 5, "true", "false", "false", "true", "false", "true" },
        { 6, "false", "true", "true", "true", "false", "false" },
        { 4, "false", "true", "false", "false", "true", "true" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.property);
        auto value = event(withProgress(c.property));
        EXPECT_EQ(outcome(isEqualTo(progressPath, 5), value), c.equal);
        EXPECT_EQ(outcome(isNotEqualTo(progressPath, 5), value), c.notEqual);
        EXPECT_EQ(outcome(progressPath > 5, value), c.greater);
        EXPECT_EQ(outcome(progressPath >= 5, value), c.greaterOrEqual);
        EXPECT_EQ(outcome(progressPath < 5, value), c.less);
        EXPECT_EQ(outcome(progressPath <= 5, value), c.lessOrEqual);
    }
}

TEST_F(ComparisonConditionsTest, NotEqualIsTheNegationOfEqualOnTheWire)
{
    // The two builders produce byte-identical JSON.
    EXPECT_EQ(encode(CodableFilter(isNotEqualTo(progressPath, 7))),
        encode(CodableFilter(!isEqualTo(progressPath, 7))));
    EXPECT_EQ(encode(CodableFilter(progressPath > 5)),
        R"({"c":{"t":"IPCCore.FilterConditions.IsGreaterThanValue","w":[{"v":{"t":"Swift.Int","w":[5]},"k":"TestEvent.progress"}]}})");
}

TEST_F(ComparisonConditionsTest, AConstantOfAnotherTypeIsATypeMismatchForEveryComparison)
{
    auto value = event(withProgress(5));
    for (const char* name : kComparisons) {
        SCOPED_TRACE(name);
        // A Double 5.0 is not converted to the Int property, so each of the five comparisons fails
        // rather than comparing.
        EXPECT_EQ(outcome(decodedComparison(name, R"({"t":"Swift.Double","w":[5.0]})", "TestEvent.progress"),
                      value),
            "typeMismatch");
    }
    CodableFilter negated = filterOf(
        R"({"t":"IPCCore.FilterConditions.LogicalNot","w":[{"c":{"t":"IPCCore.FilterConditions.IsEqualToValue","w":[{"v":{"t":"Swift.Double","w":[5.0]},"k":"TestEvent.progress"}]}}]})");
    // The negation passes the inner failure through instead of inverting it.
    EXPECT_EQ(outcome(negated, value), "typeMismatch");
}

TEST_F(ComparisonConditionsTest, AnAbsentOptionalPropertyIsUnequalButUnordered)
{
    TestEvent value;
    // "maybe" starts absent. Equality with 5 is then false, so its negation is true, while
    // ordering fails on the absent value.
    auto equal = decodedComparison("IsEqualToValue", R"({"t":"Swift.Int","w":[5]})", "TestEvent.maybe");
    EXPECT_EQ(outcome(equal, event(value)), "false");
    // Wraps the decoded condition's own erased value, so the negation is built exactly as
    // `!isEqualTo` would build it.
    CodableFilter notEqual(FilterConditions::LogicalNot(equal.condition).erasedToAnyCodable());
    EXPECT_EQ(outcome(notEqual, event(value)), "true");
    EXPECT_EQ(
        outcome(decodedComparison("IsGreaterThanValue", R"({"t":"Swift.Int","w":[5]})", "TestEvent.maybe"),
            event(value)),
        "invalidValueForOperation(Optional(nil), Comparable)");

    // Once set to 5, the optional compares like the plain value.
    value.maybe = 5;
    EXPECT_EQ(outcome(equal, event(value)), "true");
    EXPECT_EQ(outcome(decodedComparison(
                          "IsGreaterThanOrEqualToValue", R"({"t":"Swift.Int","w":[5]})", "TestEvent.maybe"),
                  event(value)),
        "true");
}

TEST_F(ComparisonConditionsTest, TextsCompareByCanonicalEquivalence)
{
    TestEvent value;
    // The constant is a different byte sequence that the test expects to be canonically equivalent
    // to this name. The name also orders after "cafe", of which it is a longer form.
    value.name = "caf\xC3\xA9";
    EXPECT_EQ(outcome(isEqualTo(namePath, std::string("cafe\xCC\x81")), event(value)), "true");
    EXPECT_EQ(outcome(namePath > std::string("cafe"), event(value)), "true");
    EXPECT_EQ(outcome(namePath < std::string("cafe"), event(value)), "false");
}

TEST_F(ComparisonConditionsTest, NaNSatisfiesNoComparison)
{
    TestEvent value;
    // A NaN ratio satisfies no comparison, not even equality with the same NaN, and neither `>=`
    // nor `<=` with 0.
    value.ratio = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(outcome(isEqualTo(ratioPath, value.ratio), event(value)), "false");
    EXPECT_EQ(outcome(ratioPath >= 0.0, event(value)), "false");
    EXPECT_EQ(outcome(ratioPath <= 0.0, event(value)), "false");
}

TEST_F(ComparisonConditionsTest, FailsInsteadOfYieldingFalse)
{
    // On another event the read is absent and reported as "nil", together with the capability the
    // operation needed.
    auto other = DynamicValue::make(OtherEvent { 5 });
    EXPECT_EQ(outcome(isEqualTo(progressPath, 5), other), "invalidValueForOperation(nil, Equatable)");
    EXPECT_EQ(outcome(progressPath > 5, other), "invalidValueForOperation(nil, Comparable)");

    TestEvent value;
    value.flag = true;
    // The property is checked first; only then the constant.
    EXPECT_EQ(
        outcome(decodedComparison("IsGreaterThanValue", R"({"t":"Swift.Bool","w":[true]})", "TestEvent.flag"),
            event(value)),
        "invalidValueForOperation(Optional(true), Comparable)");
    // Here the property is comparable, so the Bool constant is the one reported, unwrapped, as
    // "true".
    EXPECT_EQ(outcome(decodedComparison(
                          "IsGreaterThanValue", R"({"t":"Swift.Bool","w":[true]})", "TestEvent.progress"),
                  event(value)),
        "invalidValueForOperation(true, Comparable)");
    // A registered constant without equality.
    std::string condition
        = R"({"t":"IPCCore.FilterConditions.LogicalNot","w":[{"c":{"t":"Swift.Int","w":[1]}}]})";
    // The constant is a registered condition without equality. Only the prefix of its description
    // is checked, since the rest depends on the nested record.
    EXPECT_EQ(outcome(decodedComparison("IsEqualToValue", condition, "TestEvent.progress"), event(value))
                  .rfind("invalidValueForOperation(LogicalNot(", 0),
        0u);
}

TEST_F(ComparisonConditionsTest, BuildingFailsForAKeyPathOutsideTheTable)
{
    // Both the function form and the operator form throw while building when the key path is
    // outside the table.
    EXPECT_THROW(isEqualTo(doubledPath, 2), CodableKeyPath::Error);
    EXPECT_THROW(doubledPath > 2, CodableKeyPath::Error);
}
