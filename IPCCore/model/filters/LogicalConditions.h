#pragma once

// The logical conditions: conjunction, disjunction and negation of other
// conditions of the same root type.
//
//     auto filter = !(isEqualTo(kind, std::string("beta")) || (progress < 10));
//
// Operators: builder && builder, builder || builder, !builder; they cannot
// fail and simplify nothing (!!c is two negations).
//
// Operands travel as AnyCodable values and are tested to be conditions only
// at evaluation: both operands of && and || first (a non-condition fails
// with invalidValueForOperation(..., "FilteringCondition") even when the
// other would decide), then the left one is evaluated, and the right one only
// when the left does not decide. A failure of an evaluated operand ends the
// evaluation; negation passes failures through unchanged.
//
// Wire form: {"l": <AnyCodable>, "r": <AnyCodable>} and {"c": <AnyCodable>}.

#include "IPCCore/model/values/AnyCodable.h"
#include "IPCCore/model/filters/ConditionBuilder.h"
#include "IPCCore/model/filters/FilteringCondition.h"
#include "IPCCore/model/filters/detail/ConditionSupport.h"

#include <string>
#include <string_view>
#include <tuple>

namespace IPCCore {

namespace FilterConditions {

struct LogicalAnd final : FilteringCondition {
    static constexpr std::string_view typeName = "IPCCore.FilterConditions.LogicalAnd";

    AnyCodable l;
    AnyCodable r;

    LogicalAnd(AnyCodable l, AnyCodable r)
        : l(std::move(l))
        , r(std::move(r))
    {
    }

    static constexpr auto recordFields = std::tuple { platform::foundation::codingField("l", &LogicalAnd::l),
        platform::foundation::codingField("r", &LogicalAnd::r) };

    bool evaluate(const DynamicValue& event) const override;
    std::string description() const override;
    IPCCORE_FILTER_CONDITION(LogicalAnd)
};

struct LogicalOr final : FilteringCondition {
    static constexpr std::string_view typeName = "IPCCore.FilterConditions.LogicalOr";

    AnyCodable l;
    AnyCodable r;

    LogicalOr(AnyCodable l, AnyCodable r)
        : l(std::move(l))
        , r(std::move(r))
    {
    }

    static constexpr auto recordFields = std::tuple { platform::foundation::codingField("l", &LogicalOr::l),
        platform::foundation::codingField("r", &LogicalOr::r) };

    bool evaluate(const DynamicValue& event) const override;
    std::string description() const override;
    IPCCORE_FILTER_CONDITION(LogicalOr)
};

struct LogicalNot final : FilteringCondition {
    static constexpr std::string_view typeName = "IPCCore.FilterConditions.LogicalNot";

    AnyCodable condition;

    explicit LogicalNot(AnyCodable condition)
        : condition(std::move(condition))
    {
    }

    static constexpr auto recordFields
        = std::tuple { platform::foundation::codingField("c", &LogicalNot::condition) };

    bool evaluate(const DynamicValue& event) const override;
    std::string description() const override;
    IPCCORE_FILTER_CONDITION(LogicalNot)
};

} // namespace FilterConditions

template<typename Root>
ConditionBuilder<Root> operator&&(const ConditionBuilder<Root>& left, const ConditionBuilder<Root>& right)
{
    return ConditionBuilder<Root>(
        FilterConditions::LogicalAnd(left.erasedToAnyCodable(), right.erasedToAnyCodable()));
}

template<typename Root>
ConditionBuilder<Root> operator||(const ConditionBuilder<Root>& left, const ConditionBuilder<Root>& right)
{
    return ConditionBuilder<Root>(
        FilterConditions::LogicalOr(left.erasedToAnyCodable(), right.erasedToAnyCodable()));
}

template<typename Root> ConditionBuilder<Root> operator!(const ConditionBuilder<Root>& operand)
{
    return ConditionBuilder<Root>(FilterConditions::LogicalNot(operand.erasedToAnyCodable()));
}

} // namespace IPCCore
