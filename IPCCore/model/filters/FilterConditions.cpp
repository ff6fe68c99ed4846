/*
 * Implements evaluation and descriptions for the twelve filter conditions and for CodableFilter.
 * Each evaluate reads a property from the event through its key path, casts it and the carried
 * constant to the capability the operation needs (equality, ordering, text, collection or
 * condition), then compares them. Nothing here catches a failed cast, so a failure leaves the
 * whole filter evaluation instead of counting as false. Logical conditions unwrap their operands
 * and recurse, so CodableFilter::evaluate walks the tree from its root.
 */
#include "IPCCore/model/filters/FilterConditions.h"

#include "IPCCore/model/values/UnicodeText.h"

namespace IPCCore {

namespace detail {

bool evaluateEquality(const AnyCodable& constant, const CodableKeyPath& path, const DynamicValue& event)
{
    // The event's value is cast before the constant, so a property without equality is reported
    // ahead of a bad constant; takenAs then converts the constant to the property's type, which
    // fails as a type mismatch.
    DynamicValue left = castToEquatable(readKeyPath(path, event));
    DynamicValue right = castToEquatable(constant.wrapped());
    return left.isEqual(takenAs(right, left.type()));
}

// Example: progress 6 against a constant of 5 gives greater, which satisfies greater and
// greaterOrEqual; 5 against 5 gives equivalent, which satisfies only the two OrEqual cases.
bool evaluateOrdering(
    Comparison comparison, const AnyCodable& constant, const CodableKeyPath& path, const DynamicValue& event)
{
    DynamicValue left = castToComparable(readKeyPath(path, event));
    DynamicValue right = castToComparable(constant.wrapped());
    // Unordered pairs (a NaN) satisfy none of the four.
    std::partial_ordering order = left.compare(takenAs(right, left.type()));
    switch (comparison) {
    case Comparison::greater:
        return order == std::partial_ordering::greater;
    case Comparison::greaterOrEqual:
        return order == std::partial_ordering::greater || order == std::partial_ordering::equivalent;
    case Comparison::less:
        return order == std::partial_ordering::less;
    case Comparison::lessOrEqual:
        return order == std::partial_ordering::less || order == std::partial_ordering::equivalent;
    }
    // Reached only when `comparison` holds a value outside the four enumerators.
    return false;
}

namespace {

std::string describeOperands(std::string_view name, const AnyCodable& left, const AnyCodable& right)
{
    return describeRecord(name, { { "l", left.description() }, { "r", right.description() } });
}

// The pattern is shown quoted, so an empty or space-padded pattern stays visible in the
// description.
std::string describePattern(std::string_view name, const std::string& pattern, const CodableKeyPath& path)
{
    return describeRecord(name, { { "pattern", quotedText(pattern) }, { "keyPath", path.description() } });
}

} // namespace

} // namespace detail

namespace FilterConditions {

bool LogicalAnd::evaluate(const DynamicValue& event) const
{
    // Both operands must be conditions, even when the left one decides.
    DynamicValue left = detail::castToFilteringCondition(l.wrapped());
    DynamicValue right = detail::castToFilteringCondition(r.wrapped());
    return left.filteringCondition().evaluate(event) && right.filteringCondition().evaluate(event);
}

std::string LogicalAnd::description() const
{
    return detail::describeOperands("LogicalAnd", l, r);
}

bool LogicalOr::evaluate(const DynamicValue& event) const
{
    DynamicValue left = detail::castToFilteringCondition(l.wrapped());
    DynamicValue right = detail::castToFilteringCondition(r.wrapped());
    // Both operands are cast before either is evaluated; the right one is evaluated, along with
    // any failure of its own, only when the left one is false.
    return left.filteringCondition().evaluate(event) || right.filteringCondition().evaluate(event);
}

std::string LogicalOr::description() const
{
    return detail::describeOperands("LogicalOr", l, r);
}

bool LogicalNot::evaluate(const DynamicValue& event) const
{
    DynamicValue nested = detail::castToFilteringCondition(condition.wrapped());
    // A failure inside the nested condition propagates rather than being negated into true.
    return !nested.filteringCondition().evaluate(event);
}

std::string LogicalNot::description() const
{
    return detail::describeRecord("LogicalNot", { { "condition", condition.description() } });
}

bool MatchesWildcard::evaluate(const DynamicValue& event) const
{
    // A non-text property fails here, before the pattern is used.
    DynamicValue text = detail::castToString(detail::readKeyPath(keyPath, event));
    return matchesWildcardPattern(pattern, text.string());
}

std::string MatchesWildcard::description() const
{
    return detail::describePattern("MatchesWildcard", pattern, keyPath);
}

bool MatchesRegex::evaluate(const DynamicValue& event) const
{
    // The property is tested before the pattern is compiled: a non-text
    // property fails even when the pattern is invalid.
    DynamicValue text = detail::castToString(detail::readKeyPath(keyPath, event));
    return matchesRegularExpression(pattern, text.string());
}

std::string MatchesRegex::description() const
{
    return detail::describePattern("MatchesRegex", pattern, keyPath);
}

bool CollectionForKeyPathContainsValue::evaluate(const DynamicValue& event) const
{
    DynamicValue elements = detail::castToCollection(detail::readKeyPath(collectionKeyPath, event));
    DynamicValue searched = detail::castToEquatable(value.wrapped());
    // containsAnyValue searches a set by hashing and any other collection in order.
    return detail::containsAnyValue(elements, searched);
}

std::string CollectionForKeyPathContainsValue::description() const
{
    return detail::describeRecord("CollectionForKeyPathContainsValue",
        { { "collectionKeyPath", collectionKeyPath.description() }, { "value", value.description() } });
}

bool CollectionContainsValueForKeyPathCondition::evaluate(const DynamicValue& event) const
{
    // The constant is tested before the event is read.
    DynamicValue elements = detail::castToCollection(collection.wrapped());
    DynamicValue searched = detail::castToEquatable(detail::readKeyPath(valueKeyPath, event));
    return detail::containsAnyValue(elements, searched);
}

std::string CollectionContainsValueForKeyPathCondition::description() const
{
    return detail::describeRecord("CollectionContainsValueForKeyPathCondition",
        { { "collection", collection.description() }, { "valueKeyPath", valueKeyPath.description() } });
}

} // namespace FilterConditions

bool CodableFilter::evaluate(const DynamicValue& event) const
{
    // Fails when "c" decoded to a value that is not a condition; otherwise the root's evaluation
    // decides.
    DynamicValue root = detail::castToFilteringCondition(condition.wrapped());
    return root.filteringCondition().evaluate(event);
}

} // namespace IPCCore
