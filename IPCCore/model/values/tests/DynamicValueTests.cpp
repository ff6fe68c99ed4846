/*
 * Tests ValueType and DynamicValue against the ValueSemantics rules. The cases cover the
 * capabilities each type gets, how types are named, canonical text comparison and hashing, NaN,
 * when a value is taken as another type, and how values describe themselves. Plain has no ==, no
 * hash and no wire name, so it shows the fallbacks.
 */
#include "IPCCore/model/values/DynamicValue.h"

#include "IPCCore/model/values/AnyCodable.h"
#include "IPCCore/model/filters/FilterConditions.h"
#include "IPCCore/model/values/Set.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

using namespace IPCCore;

namespace {

struct Plain {
    int bits = 0;
};

// "é" composed, and as e + COMBINING ACUTE ACCENT.
const std::string composedE = "\xC3\xA9";
const std::string decomposedE = "e\xCC\x81";

// Writes one letter per capability, or "-" when it is absent: E equality, O ordered, H hashable, S
// string, C collection, ? optional, J codable. For std::int64_t this gives "EOH---J".
std::string capabilities(const ValueType& type)
{
    std::string text;
    text += type.hasEquality() ? "E" : "-";
    text += type.isOrdered() ? "O" : "-";
    text += type.isHashable() ? "H" : "-";
    text += type.isString() ? "S" : "-";
    text += type.isCollection() ? "C" : "-";
    text += type.isOptional() ? "?" : "-";
    text += type.isCodable() ? "J" : "-";
    return text;
}

} // namespace

TEST(DynamicValue, TypesHaveThePlatformsCapabilities)
{
    EXPECT_EQ(capabilities(ValueType::of<std::int64_t>()), "EOH---J");
    EXPECT_EQ(capabilities(ValueType::of<double>()), "EOH---J");
    // bool has equality and a hash but no order.
    EXPECT_EQ(capabilities(ValueType::of<bool>()), "E-H---J");
    // A string is also a collection. Containers and optionals get equality and a hash from their
    // elements but never an order, while a vector of Plain keeps only C.
    EXPECT_EQ(capabilities(ValueType::of<std::string>()), "EOHSC-J");
    EXPECT_EQ(capabilities(ValueType::of<platform::foundation::URL>()), "E-H---J");
    EXPECT_EQ(capabilities(ValueType::of<platform::foundation::Date>()), "EOH---J");
    EXPECT_EQ(capabilities(ValueType::of<std::vector<std::int64_t>>()), "E-H-C-J");
    EXPECT_EQ(capabilities(ValueType::of<Set<std::string>>()), "E-H-C-J");
    EXPECT_EQ(capabilities(ValueType::of<std::map<std::string, std::int64_t>>()), "E-H-C-J");
    EXPECT_EQ(capabilities(ValueType::of<std::optional<std::int64_t>>()), "E-H--?J");
    EXPECT_EQ(capabilities(ValueType::of<std::vector<Plain>>()), "----C--");
    EXPECT_EQ(capabilities(ValueType::of<Plain>()), "-------");
    // AnyCodable and filtering conditions are codable but have no equality, order or hash.
    EXPECT_EQ(capabilities(ValueType::of<AnyCodable>()), "------J");
    EXPECT_EQ(capabilities(ValueType::of<FilterConditions::LogicalNot>()), "------J");
    EXPECT_TRUE(ValueType::of<FilterConditions::LogicalNot>().isFilteringCondition());
    EXPECT_TRUE(ValueType::of<Set<std::int64_t>>().isSet());
    EXPECT_FALSE(ValueType::of<std::vector<std::int64_t>>().isSet());
    // readResult(std::nullopt) is an empty optional whose type is not codable.
    EXPECT_EQ(capabilities(DynamicValue::readResult(std::nullopt).type()), "-----?-");
}

TEST(DynamicValue, NamesTypesByTheirWireNameOrElseTheirCppName)
{
    EXPECT_EQ(ValueType::of<std::vector<std::int64_t>>().qualifiedName(), "Swift.Array<Swift.Int>");
    EXPECT_EQ(ValueType::of<Set<std::string>>().shortName(), "Set<String>");
    // A type without a wire name has an empty qualified name, but its short name is built from its
    // C++ name.
    EXPECT_EQ(ValueType::of<Plain>().qualifiedName(), "");
    EXPECT_NE(ValueType::of<Plain>().shortName().find("Plain"), std::string::npos);
}

TEST(DynamicValue, TextsAreEqualWhenCanonicallyEquivalentAndOrderedByComposedScalars)
{
    auto text = [](const std::string& value) { return DynamicValue::make(value); };
    EXPECT_TRUE(text(composedE).isEqual(text(decomposedE)));
    EXPECT_EQ(text(composedE).hash(), text(decomposedE).hash());
    EXPECT_FALSE(text("e").isEqual(text(composedE)));
    // KELVIN SIGN is canonically K.
    EXPECT_TRUE(text("K").isEqual(text("\xE2\x84\xAA")));
    // Ordering uses composed scalars, so the two forms of é are equivalent, and "z" sorts before é
    // because é's composed scalar lies above it.
    EXPECT_EQ(text(composedE).compare(text(decomposedE)), std::partial_ordering::equivalent);
    EXPECT_EQ(text("z").compare(text(decomposedE)), std::partial_ordering::less);
    EXPECT_EQ(text("b").compare(text("a")), std::partial_ordering::greater);

    // Set hashes and compares with the element rules, so it finds the decomposed form of an
    // element stored composed.
    Set<std::string> set { composedE };
    EXPECT_TRUE(set.contains(decomposedE));
    EXPECT_TRUE(DynamicValue::make(std::vector<std::string> { composedE })
                    .isEqual(DynamicValue::make(std::vector<std::string> { decomposedE })));
}

TEST(DynamicValue, NaNIsUnorderedAndEqualToNothing)
{
    auto nan = DynamicValue::make(std::numeric_limits<double>::quiet_NaN());
    // NaN is unequal even to itself and is unordered against any number.
    EXPECT_FALSE(nan.isEqual(nan));
    EXPECT_EQ(nan.compare(DynamicValue::make(1.0)), std::partial_ordering::unordered);
}

TEST(DynamicValue, IsTakenAsAnotherTypeOnlyThroughOptionals)
{
    const ValueType& integer = ValueType::of<std::int64_t>();
    const ValueType& optionalInteger = ValueType::of<std::optional<std::int64_t>>();
    auto five = DynamicValue::make<std::int64_t>(5);

    // taken succeeds only for the exact type. There is no conversion from double, int32 or text to
    // int64, nor from int64 to double.
    EXPECT_TRUE(five.taken(integer));
    EXPECT_FALSE(five.taken(ValueType::of<double>()));
    EXPECT_FALSE(DynamicValue::make(5.0).taken(integer));
    EXPECT_FALSE(DynamicValue::make<std::int32_t>(5).taken(integer));
    EXPECT_FALSE(DynamicValue::make(std::string("5")).taken(integer));

    // Taking a value as an optional wraps it. Taking an optional as its wrapped type unwraps only
    // when a value is present, and an empty optional is taken only as the optional type itself.
    auto wrapped = five.taken(optionalInteger);
    ASSERT_TRUE(wrapped);
    EXPECT_EQ(*wrapped->getIf<std::optional<std::int64_t>>(), std::optional<std::int64_t>(5));

    auto present = DynamicValue::make(std::optional<std::int64_t>(5));
    EXPECT_EQ(*present.taken(integer)->getIf<std::int64_t>(), 5);
    auto absent = DynamicValue::make(std::optional<std::int64_t>());
    EXPECT_FALSE(absent.taken(integer));
    ASSERT_TRUE(absent.taken(optionalInteger));
    EXPECT_FALSE(*absent.taken(optionalInteger)->getIf<std::optional<std::int64_t>>());

    // readResult of a value acts as a present optional, and readResult of std::nullopt as an
    // absent one.
    EXPECT_EQ(*DynamicValue::readResult(five).taken(integer)->getIf<std::int64_t>(), 5);
    EXPECT_FALSE(DynamicValue::readResult(std::nullopt).taken(integer));
}

TEST(DynamicValue, DescribesValuesAsThePlatformPrintsThem)
{
    EXPECT_EQ(DynamicValue::make<std::int64_t>(5).description(), "5");
    // Whole doubles keep ".0", while floats print their short form.
    EXPECT_EQ(DynamicValue::make(2.0).description(), "2.0");
    EXPECT_EQ(DynamicValue::make(0.1f).description(), "0.1");
    EXPECT_EQ(DynamicValue::make(std::string("a\"b")).description(), "a\"b");
    EXPECT_EQ(DynamicValue::make(std::string("a\"b")).debugDescription(), "\"a\\\"b\"");
    EXPECT_EQ(DynamicValue::make(std::vector<std::string> { "x", "y" }).description(), R"(["x", "y"])");
    EXPECT_EQ(DynamicValue::make(std::map<std::string, std::int64_t> {}).description(), "[:]");
    EXPECT_EQ(DynamicValue::make(platform::foundation::Date(0)).description(), "2001-01-01 00:00:00 +0000");
    EXPECT_EQ(DynamicValue::make(std::optional<std::int64_t>()).description(), "nil");
    // readResult wraps its argument in Optional and renders the contents in debug form, so a text
    // is quoted and an inner empty optional shows as Optional(nil).
    EXPECT_EQ(
        DynamicValue::readResult(DynamicValue::make(std::string("x"))).description(), "Optional(\"x\")");
    EXPECT_EQ(DynamicValue::readResult(DynamicValue::make(std::optional<std::int64_t>())).description(),
        "Optional(nil)");
    EXPECT_EQ(DynamicValue::readResult(std::nullopt).description(), "nil");
}
