/*
 * Tests the two membership conditions: a property collection holding a constant, and a constant
 * collection holding a property. It checks the hashed path for sets and the order of checks: the
 * constant's type first, then the capabilities. Texts and dictionaries count as collections whose
 * elements no constant can be, and building fails for a key path outside the root's table.
 */
#include "IPCCore/model/filters/CollectionConditions.h"

#include "IPCCore/model/tests/FilterTestEvents.h"

#include <gtest/gtest.h>

using namespace IPCCore;
using namespace FilterTests;

namespace {

class CollectionConditionsTest : public FilterTest { };

// Fills the array and the set with the same numbers, so both paths answer for the same content.
DynamicValue withNumbers(std::vector<std::int64_t> numbers)
{
    TestEvent value;
    value.numberSet = Set<std::int64_t>(numbers.begin(), numbers.end());
    // The vector is moved only after the set has been built from it.
    value.numbers = std::move(numbers);
    return event(std::move(value));
}

DynamicValue withName(std::string name)
{
    TestEvent value;
    value.name = std::move(name);
    return event(std::move(value));
}

} // namespace

TEST_F(CollectionConditionsTest, APropertyCollectionContainsTheConstant)
{
    // The property is the collection and the constant the element; an empty collection gives
    // false.
    EXPECT_EQ(outcome(collectionContains(numbersPath, 2), withNumbers({ 1, 2, 3 })), "true");
    EXPECT_EQ(outcome(collectionContains(numbersPath, 4), withNumbers({ 1, 2, 3 })), "false");
    EXPECT_EQ(outcome(collectionContains(numbersPath, 2), withNumbers({})), "false");
    // A set answers by hashing, as a scan would.
    EXPECT_EQ(outcome(collectionContains(numberSetPath, 2), withNumbers({ 1, 2, 3 })), "true");
    EXPECT_EQ(outcome(collectionContains(numberSetPath, 4), withNumbers({ 1, 2, 3 })), "false");
}

TEST_F(CollectionConditionsTest, AConstantCollectionContainsTheProperty)
{
    // Here the constant is the collection and the property the element. It travels under "c" with
    // its array type name.
    auto builder = contains(std::vector<std::string> { "a", "b" }, namePath);
    EXPECT_EQ(outcome(builder, withName("b")), "true");
    EXPECT_EQ(outcome(builder, withName("c")), "false");
    EXPECT_EQ(outcome(contains(Set<std::string> { "a", "b" }, namePath), withName("a")), "true");
    EXPECT_EQ(encode(CodableFilter(builder)),
        R"({"c":{"t":"IPCCore.FilterConditions.CollectionContainsValueForKeyPathCondition","w":[{"c":{"t":"Swift.Array<Swift.String>","w":[["a","b"]]},"k":"TestEvent.name"}]}})");
}

TEST_F(CollectionConditionsTest, AConstantOfAnotherTypeFailsBeforeAnyElement)
{
    std::string condition
        = R"({"t":"IPCCore.FilterConditions.CollectionForKeyPathContainsValue","w":[{"k":"TestEvent.numbers","v":{"t":"Swift.Double","w":[2.0]}}]})";
    // The Double constant cannot be taken as an Int element, so the result is the same whether the
    // collection is full or empty.
    EXPECT_EQ(outcome(filterOf(condition), withNumbers({ 1, 2, 3 })), "typeMismatch");
    EXPECT_EQ(outcome(filterOf(condition), withNumbers({})), "typeMismatch");
}

TEST_F(CollectionConditionsTest, FailsForValuesWithoutTheCapabilities)
{
    TestEvent value;
    value.progress = 3;
    value.opaques = { {}, {} };
    std::string onNumber
        = R"({"t":"IPCCore.FilterConditions.CollectionForKeyPathContainsValue","w":[{"k":"TestEvent.progress","v":{"t":"Swift.Int","w":[3]}}]})";
    // The Int property is read as an optional, hence "Optional(3)", and it is not a collection.
    EXPECT_EQ(outcome(filterOf(onNumber), event(value)), "invalidValueForOperation(Optional(3), Collection)");

    std::string constantNumber
        = R"({"t":"IPCCore.FilterConditions.CollectionContainsValueForKeyPathCondition","w":[{"c":{"t":"Swift.Int","w":[3]},"k":"TestEvent.progress"}]})";
    // The constant is not wrapped, so it reads "3".
    EXPECT_EQ(outcome(filterOf(constantNumber), event(value)), "invalidValueForOperation(3, Collection)");
    // The constant is tested before the event is read.
    EXPECT_EQ(outcome(filterOf(constantNumber), DynamicValue::make(OtherEvent {})),
        "invalidValueForOperation(3, Collection)");

    auto other = DynamicValue::make(OtherEvent {});
    // On another event the read is absent, and it reads "nil". With the constant collection, the
    // check that fails is the property's equality.
    EXPECT_EQ(
        outcome(collectionContains(numbersPath, 1), other), "invalidValueForOperation(nil, Collection)");
    EXPECT_EQ(outcome(contains(std::vector<std::int64_t> { 1 }, progressPath), other),
        "invalidValueForOperation(nil, Equatable)");

    // Texts and dictionaries are collections, of elements no constant can be.
    std::string onText
        = R"({"t":"IPCCore.FilterConditions.CollectionForKeyPathContainsValue","w":[{"k":"TestEvent.name","v":{"t":"Swift.String","w":["a"]}}]})";
    // A text has no element type, so the check fails before the constant is converted.
    EXPECT_EQ(outcome(filterOf(onText), withName("abc")), "typeMismatch");
    std::string onTable
        = R"({"t":"IPCCore.FilterConditions.CollectionForKeyPathContainsValue","w":[{"k":"TestEvent.table","v":{"t":"Swift.String","w":["a"]}}]})";
    // `event({})` is a default `TestEvent`, which makes "table" a dictionary property.
    EXPECT_EQ(outcome(filterOf(onTable), event({})), "typeMismatch");
}

TEST_F(CollectionConditionsTest, BuildingFailsForAKeyPathOutsideTheTable)
{
    // `doubledPath` is not in the root's key-path table, so the builder throws at once.
    EXPECT_THROW(contains(std::vector<std::int64_t> { 1 }, doubledPath), CodableKeyPath::Error);
}
