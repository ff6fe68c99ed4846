/*
 * Tests `detail::containsAnyValue`, which reports whether a dynamic set or array holds a dynamic
 * value. The local lambda turns each call into one string: "true" or "false" for a result, and
 * "typeMismatch" or "invalid" for a thrown `FilterConditions::Error`. That lets each expectation
 * compare a single word. The cases cover sets, arrays, empty arrays, element types without
 * equality, text used as a collection, and strings that differ only by canonical equivalence.
 */
#include "IPCCore/model/filters/detail/ConditionSupport.h"

#include "IPCCore/model/filters/FilterConditionsError.h"
#include "IPCCore/model/values/Set.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

using namespace IPCCore;

namespace {

struct WithoutEquality {
    int bits = 0;
};

} // namespace

TEST(ConditionSupport, CollectionsHoldAValueOnlyOfTheirElementType)
{
    auto contains = [](const DynamicValue& collection, const DynamicValue& value) {
        try {
            return std::string(detail::containsAnyValue(collection, value) ? "true" : "false");
        } catch (const FilterConditions::Error& error) {
            return std::string(
                error.kind() == FilterConditions::Error::Kind::typeMismatch ? "typeMismatch" : "invalid");
        }
    };
    auto integers = DynamicValue::make(Set<std::int64_t> { 1, 2 });
    EXPECT_EQ(contains(integers, DynamicValue::make<std::int64_t>(2)), "true");
    EXPECT_EQ(contains(integers, DynamicValue::make<std::int64_t>(3)), "false");
    // The value must be of the element type: the text "2" against integers is a mismatch, not
    // false.
    EXPECT_EQ(contains(integers, DynamicValue::make(std::string("2"))), "typeMismatch");

    auto array = DynamicValue::make(std::vector<std::int64_t> { 1, 2 });
    // No numeric conversion: the double 2.0 does not compare with 64-bit integers.
    EXPECT_EQ(contains(array, DynamicValue::make(2.0)), "typeMismatch");
    // An optional holding the element type is accepted and compared by its contents.
    EXPECT_EQ(contains(array, DynamicValue::make(std::optional<std::int64_t>(2))), "true");
    auto empty = DynamicValue::make(std::vector<std::int64_t> {});
    EXPECT_EQ(contains(empty, DynamicValue::make<std::int64_t>(1)), "false");
    // The type is checked even when there is nothing to compare.
    EXPECT_EQ(contains(empty, DynamicValue::make(std::string("a"))), "typeMismatch");

    EXPECT_EQ(
        contains(DynamicValue::make(std::vector<WithoutEquality> {}), DynamicValue::make<std::int64_t>(1)),
        "typeMismatch");
    // Text is not treated as a collection of its characters.
    EXPECT_EQ(contains(DynamicValue::make(std::string("abc")), DynamicValue::make(std::string("a"))),
        "typeMismatch");

    // The scan and the hash look-up agree, canonical equivalence included:
    // "é" composed, and as e + COMBINING ACUTE ACCENT.
    const std::string composedE = "\xC3\xA9";
    const std::string decomposedE = "e\xCC\x81";
    auto texts = DynamicValue::make(Set<std::string> { composedE });
    auto textArray = DynamicValue::make(std::vector<std::string> { composedE });
    EXPECT_EQ(contains(texts, DynamicValue::make(decomposedE)), "true");
    EXPECT_EQ(contains(textArray, DynamicValue::make(decomposedE)), "true");
}
