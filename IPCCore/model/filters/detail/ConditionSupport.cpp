/*
 * Builds the `FilterConditions::Error` values and the evaluation helpers that the conditions
 * share. One capability check, `castTo`, looks through present optionals and backs the five
 * `castTo…` wrappers, which differ only in the predicate and the name they report.
 * `containsAnyValue` converts the value with `takenAs`, then either asks a set directly or scans
 * the elements with `castToEquatable`. `describeRecord` formats the text that the conditions'
 * descriptions use.
 */
#include "IPCCore/model/filters/detail/ConditionSupport.h"

namespace IPCCore {

namespace FilterConditions {

// The base error takes the domain and the case's position as its code, so `typeMismatch` carries
// code 2.
Error::Error(Kind kind, std::string value, std::string expected)
    : platform::foundation::Error(std::string(kDomain), static_cast<std::int64_t>(kind))
    , m_kind(kind)
    , m_value(std::move(value))
    , m_expected(std::move(expected))
{
}

Error Error::invalidValueForOperation(std::string value, std::string expected)
{
    return Error(Kind::invalidValueForOperation, std::move(value), std::move(expected));
}

Error Error::invalidKeyPath()
{
    return Error(Kind::invalidKeyPath, {}, {});
}

Error Error::typeMismatch()
{
    return Error(Kind::typeMismatch, {}, {});
}

} // namespace FilterConditions

namespace detail {

namespace {

// The failure reports the description of the value as it was passed in, not of any unwrapped
// layer. For example, an Int property read through a key path fails as "Optional(3)".
DynamicValue castTo(const DynamicValue& value, bool (ValueType::*capability)() const, const char* expected)
{
    DynamicValue current = value;
    while (true) {
        // The capability is tested before any unwrapping, so an optional whose own type has the
        // capability is returned still wrapped.
        if ((current.type().*capability)())
            return current;
        if (!current.type().isOptional())
            break;
        std::optional<DynamicValue> wrapped = current.unwrapped();
        // An absent optional has nothing inside to test, so the search ends in failure.
        if (!wrapped)
            break;
        current = std::move(*wrapped);
    }
    throw FilterConditions::Error::invalidValueForOperation(value.description(), expected);
}

} // namespace

DynamicValue readKeyPath(const CodableKeyPath& path, const DynamicValue& event)
{
    // The read result becomes an optional value, absent when the event is not of the path's root
    // type.
    return DynamicValue::readResult(path.wrapped().read(event));
}

DynamicValue castToEquatable(const DynamicValue& value)
{
    return castTo(value, &ValueType::hasEquality, "Equatable");
}

DynamicValue castToComparable(const DynamicValue& value)
{
    return castTo(value, &ValueType::isOrdered, "Comparable");
}

DynamicValue castToString(const DynamicValue& value)
{
    return castTo(value, &ValueType::isString, "String");
}

DynamicValue castToCollection(const DynamicValue& value)
{
    return castTo(value, &ValueType::isCollection, "Collection");
}

DynamicValue castToFilteringCondition(const DynamicValue& value)
{
    return castTo(value, &ValueType::isFilteringCondition, "FilteringCondition");
}

DynamicValue takenAs(const DynamicValue& value, const ValueType& type)
{
    std::optional<DynamicValue> taken = value.taken(type);
    // An empty result means there is no conversion between the two types; numbers are not
    // converted to other numbers.
    if (!taken)
        throw FilterConditions::Error::typeMismatch();
    return std::move(*taken);
}

bool containsAnyValue(const DynamicValue& collection, const DynamicValue& value)
{
    const ValueType* elementType = collection.type().elementType();
    // Texts (of characters) and dictionaries (of pairs) are collections whose
    // elements no travelling value can be.
    if (!elementType)
        throw FilterConditions::Error::typeMismatch();
    // The value is converted before any element is visited, so a value of the wrong type fails
    // even against an empty collection.
    DynamicValue element = takenAs(value, *elementType);
    if (collection.type().isSet() && value.type().isHashable())
        return collection.setContains(element);

    bool found = false;
    // Returning false from the callback stops the scan at the first match. An element without
    // equality throws and ends the call.
    collection.forEachElement([&](const DynamicValue& candidate) {
        DynamicValue left = castToEquatable(candidate);
        // The element is taken as each candidate's own type, after the candidate's optionals have
        // been looked through.
        found = left.isEqual(takenAs(element, left.type()));
        return !found;
    });
    return found;
}

// For example, ("LogicalNot", {{"c", "x"}}) gives "LogicalNot(c: x)", and no fields give
// "LogicalNot()".
std::string describeRecord(
    std::string_view name, std::initializer_list<std::pair<std::string_view, std::string>> fields)
{
    std::string text(name);
    text += '(';
    bool first = true;
    for (const auto& [field, value] : fields) {
        text += first ? "" : ", ";
        text += field;
        text += ": ";
        text += value;
        first = false;
    }
    return text + ')';
}

} // namespace detail

} // namespace IPCCore
