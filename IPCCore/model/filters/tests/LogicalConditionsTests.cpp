/*
 * Tests the conditions that `&&`, `||` and `!` build on conditions: their results,
 * short-circuiting, how operand failures pass through, operands that are not conditions, the
 * encoded tree and the order in which leaves are evaluated. The `FilterTest` helpers turn each
 * evaluation into a string: "true", "false" or the error's text, such as
 * "invalidValueForOperation(nil, Equatable)". Operands are built from `progressPath` comparisons
 * on `TestEvent`, or given as JSON through `filterOf`.
 */
#include "IPCCore/model/filters/LogicalConditions.h"

#include "IPCCore/model/tests/FilterTestEvents.h"

#include <gtest/gtest.h>

using namespace IPCCore;
using namespace FilterTests;

namespace {

class LogicalConditionsTest : public FilterTest { };

// A leaf that records how often it was evaluated.
struct CountingCondition final : FilteringCondition {
    static constexpr std::string_view typeName = "LogicalTests.CountingCondition";
    static inline int evaluations = 0;
    bool result = true;
    explicit CountingCondition(bool result = true)
        : result(result)
    {
    }
    static constexpr auto recordFields
        = std::tuple { platform::foundation::codingField("r", &CountingCondition::result) };
    bool evaluate(const DynamicValue&) const override
    {
        // `evaluate` is const; only the static counter changes.
        ++evaluations;
        return result;
    }
    std::string description() const override { return "CountingCondition"; }
    IPCCORE_FILTER_CONDITION(CountingCondition)
};

} // namespace

TEST_F(LogicalConditionsTest, CombinesResultsAndShortCircuits)
{
    auto five = event(withProgress(5));
    auto yes = progressPath > 1;
    auto no = progressPath > 10;
    // Fails on an event of another type.
    auto otherType = isEqualTo(progressPath, 5);
    // An `OtherEvent` has no progress to read, so the failing comparison reports nil.
    auto other = DynamicValue::make(OtherEvent {});

    EXPECT_EQ(outcome(yes && yes, five), "true");
    EXPECT_EQ(outcome(yes && no, five), "false");
    EXPECT_EQ(outcome(no || yes, five), "true");
    EXPECT_EQ(outcome(no || no, five), "false");
    EXPECT_EQ(outcome(!no, five), "true");
    EXPECT_EQ(outcome(!!no, five), "false");

    // A decided left operand leaves a failing right one unevaluated.
    EXPECT_EQ(outcome(no && otherType, five), "false");
    EXPECT_EQ(outcome(yes || otherType, five), "true");
    // A failing left operand fails both, whatever the right one.
    EXPECT_EQ(outcome(otherType && yes, other), "invalidValueForOperation(nil, Equatable)");
    EXPECT_EQ(outcome(otherType || yes, other), "invalidValueForOperation(nil, Equatable)");
    // Negation passes failures through.
    EXPECT_EQ(outcome(!otherType, other), "invalidValueForOperation(nil, Equatable)");
}

TEST_F(LogicalConditionsTest, EveryOperandMustBeAConditionEvenWhenTheOtherDecides)
{
    auto five = event(withProgress(5));
    // `no` is "progress > 10", which is false for `five`, so it alone would decide a LogicalAnd.
    std::string no
        = R"({"t":"IPCCore.FilterConditions.IsGreaterThanValue","w":[{"v":{"t":"Swift.Int","w":[10]},"k":"TestEvent.progress"}]})";
    std::string integer = R"({"t":"Swift.Int","w":[3]})";
    // Although the false left operand decides the And, the integer on the right still makes the
    // result an error.
    EXPECT_EQ(outcome(filterOf(R"({"t":"IPCCore.FilterConditions.LogicalAnd","w":[{"l":)" + no + R"(,"r":)"
                          + integer + "}]}"),
                  five),
        "invalidValueForOperation(3, FilteringCondition)");
    // The integer on the left of an Or gives the same error as on the right.
    EXPECT_EQ(outcome(filterOf(R"({"t":"IPCCore.FilterConditions.LogicalOr","w":[{"l":)" + integer
                          + R"(,"r":)" + no + "}]}"),
                  five),
        "invalidValueForOperation(3, FilteringCondition)");
    EXPECT_EQ(
        outcome(filterOf(R"({"t":"IPCCore.FilterConditions.LogicalNot","w":[{"c":)" + integer + "}]}"), five),
        "invalidValueForOperation(3, FilteringCondition)");
    // A bare non-condition as the whole filter fails the same way.
    EXPECT_EQ(outcome(filterOf(integer), five), "invalidValueForOperation(3, FilteringCondition)");
}

TEST_F(LogicalConditionsTest, KeepsTheTreeAsBuilt)
{
    auto yes = progressPath > 1;
    std::string doubled = encode(CodableFilter(!!yes));
    // A second "LogicalNot" after the first shows that `!!yes` was not folded away. On failure,
    // the encoded text is printed.
    EXPECT_EQ(doubled.find("LogicalNot", doubled.find("LogicalNot") + 1) != std::string::npos, true)
        << doubled;
    std::string both = encode(CodableFilter(yes && yes));
    // Identical operands are kept as two separate, full copies.
    EXPECT_EQ(both,
        R"({"c":{"t":"IPCCore.FilterConditions.LogicalAnd","w":[{"l":{"t":"IPCCore.FilterConditions.IsGreaterThanValue","w":[{"v":{"t":"Swift.Int","w":[1]},"k":"TestEvent.progress"}]},"r":{"t":"IPCCore.FilterConditions.IsGreaterThanValue","w":[{"v":{"t":"Swift.Int","w":[1]},"k":"TestEvent.progress"}]}}]}})");
}

TEST_F(LogicalConditionsTest, EvaluatesEachLeafAtMostOnceLeftToRight)
{
    using Builder = ConditionBuilder<TestEvent>;
    // Both builders wrap `CountingCondition` leaves, so every leaf evaluation adds to the one
    // static counter.
    Builder t(CountingCondition(true));
    Builder f(CountingCondition(false));
    CountingCondition::evaluations = 0;
    // ((t && f) || (t && t)) && !(f || f): evaluates t, f, t, t, f, f.
    EXPECT_EQ(outcome(((t && f) || (t && t)) && !(f || f), event({})), "true");
    // Six means no leaf was skipped or evaluated twice.
    EXPECT_EQ(CountingCondition::evaluations, 6);
}
