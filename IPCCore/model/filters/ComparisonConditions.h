#pragma once

// The comparison conditions: one property of the event, read through a key
// path (the left operand), against a constant the filter carries.
//
//     auto progress = WritableKeyPath(&ProgressEvent::progress, "progress");
//     auto filter = (progress >= 5) && isNotEqualTo(progress, 7);
//
// Operators (all may throw `CodableKeyPath::Error` when the root type's
// key-path table does not name the key path):
// - isEqualTo(path, value): the platform's ==; values with equality;
// - isNotEqualTo(path, value): !=, built as a LogicalNot around isEqualTo;
// - path > value, >=, <, <=: ordered values (integers, floating-point
//   numbers, texts, dates).
//
// Evaluation: the read value, then the constant, must have the capability
// (equality, or ordering), else invalidValueForOperation; the constant must
// be of the property's type (an optional property takes a present constant),
// else typeMismatch. Texts are equal when canonically equivalent and ordered
// by their composed scalars; a NaN compares false with everything.
//
// Wire form: {"v": <constant as AnyCodable>, "k": <key-path name>}.

#include "IPCCore/model/values/AnyCodable.h"
#include "IPCCore/model/key-paths/CodableKeyPath.h"
#include "IPCCore/model/filters/ConditionBuilder.h"
#include "IPCCore/model/filters/FilteringCondition.h"
#include "IPCCore/model/key-paths/KeyPath.h"
#include "IPCCore/model/filters/LogicalConditions.h"
#include "IPCCore/model/filters/detail/ConditionSupport.h"

#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>

namespace IPCCore {

namespace detail {

enum class Comparison { greater, greaterOrEqual, less, lessOrEqual };

bool evaluateEquality(const AnyCodable& constant, const CodableKeyPath& path, const DynamicValue& event);
bool evaluateOrdering(
    Comparison, const AnyCodable& constant, const CodableKeyPath& path, const DynamicValue& event);

// The shape of the four ordering conditions; each is its own type.
template<Comparison comparison> struct OrderingCondition : FilteringCondition {
    AnyCodable v;
    CodableKeyPath k;

    OrderingCondition(AnyCodable v, CodableKeyPath k)
        : v(std::move(v))
        , k(std::move(k))
    {
    }

    bool evaluate(const DynamicValue& event) const override
    {
        return evaluateOrdering(comparison, v, k, event);
    }
};

} // namespace detail

namespace FilterConditions {

struct IsEqualToValue final : FilteringCondition {
    static constexpr std::string_view typeName = "IPCCore.FilterConditions.IsEqualToValue";

    AnyCodable value;
    CodableKeyPath keyPath;

    IsEqualToValue(AnyCodable value, CodableKeyPath keyPath)
        : value(std::move(value))
        , keyPath(std::move(keyPath))
    {
    }

    static constexpr auto recordFields
        = std::tuple { platform::foundation::codingField("v", &IsEqualToValue::value),
              platform::foundation::codingField("k", &IsEqualToValue::keyPath) };

    bool evaluate(const DynamicValue& event) const override
    {
        return detail::evaluateEquality(value, keyPath, event);
    }
    std::string description() const override
    {
        return detail::describeRecord(
            "IsEqualToValue", { { "value", value.description() }, { "keyPath", keyPath.description() } });
    }
    IPCCORE_FILTER_CONDITION(IsEqualToValue)
};

#define IPCCORE_ORDERING_CONDITION(Name, comparison)                                                         \
    struct Name final : detail::OrderingCondition<detail::Comparison::comparison> {                          \
        static constexpr std::string_view typeName = "IPCCore.FilterConditions." #Name;                      \
        using OrderingCondition::OrderingCondition;                                                          \
        static constexpr auto recordFields = std::tuple { platform::foundation::codingField("v", &Name::v),  \
            platform::foundation::codingField("k", &Name::k) };                                              \
        std::string description() const override                                                             \
        {                                                                                                    \
            return detail::describeRecord(#Name, { { "v", v.description() }, { "k", k.description() } });    \
        }                                                                                                    \
        IPCCORE_FILTER_CONDITION(Name)                                                                       \
    };

IPCCORE_ORDERING_CONDITION(IsGreaterThanValue, greater)
IPCCORE_ORDERING_CONDITION(IsGreaterThanOrEqualToValue, greaterOrEqual)
IPCCORE_ORDERING_CONDITION(IsLessThanValue, less)
IPCCORE_ORDERING_CONDITION(IsLessThanOrEqualToValue, lessOrEqual)

#undef IPCCORE_ORDERING_CONDITION

} // namespace FilterConditions

template<typename Value>
concept FilterEquatable = AnyCodableSupport<Value> && detail::hasEquality<Value>();

template<typename Value>
concept FilterComparable = AnyCodableSupport<Value> && detail::isOrdered<Value>();

template<KeyPathCodingSupport Root, FilterEquatable Value>
ConditionBuilder<Root> isEqualTo(const KeyPath<Root, Value>& path, const std::type_identity_t<Value>& value)
{
    AnyCodable constant = erasedToAnyCodable(value);
    return ConditionBuilder<Root>(
        FilterConditions::IsEqualToValue(std::move(constant), CodableKeyPath(path)));
}

template<KeyPathCodingSupport Root, FilterEquatable Value>
ConditionBuilder<Root> isNotEqualTo(
    const KeyPath<Root, Value>& path, const std::type_identity_t<Value>& value)
{
    return !isEqualTo(path, value);
}

namespace detail {

template<typename Condition, typename Root, typename Value>
ConditionBuilder<Root> makeOrdering(const KeyPath<Root, Value>& path, const Value& value)
{
    AnyCodable constant = erasedToAnyCodable(value);
    return ConditionBuilder<Root>(Condition(std::move(constant), CodableKeyPath(path)));
}

} // namespace detail

template<KeyPathCodingSupport Root, FilterComparable Value>
ConditionBuilder<Root> operator>(const KeyPath<Root, Value>& path, const std::type_identity_t<Value>& value)
{
    return detail::makeOrdering<FilterConditions::IsGreaterThanValue>(path, value);
}

template<KeyPathCodingSupport Root, FilterComparable Value>
ConditionBuilder<Root> operator>=(const KeyPath<Root, Value>& path, const std::type_identity_t<Value>& value)
{
    return detail::makeOrdering<FilterConditions::IsGreaterThanOrEqualToValue>(path, value);
}

template<KeyPathCodingSupport Root, FilterComparable Value>
ConditionBuilder<Root> operator<(const KeyPath<Root, Value>& path, const std::type_identity_t<Value>& value)
{
    return detail::makeOrdering<FilterConditions::IsLessThanValue>(path, value);
}

template<KeyPathCodingSupport Root, FilterComparable Value>
ConditionBuilder<Root> operator<=(const KeyPath<Root, Value>& path, const std::type_identity_t<Value>& value)
{
    return detail::makeOrdering<FilterConditions::IsLessThanOrEqualToValue>(path, value);
}

} // namespace IPCCore
