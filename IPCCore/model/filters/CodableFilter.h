#pragma once

// CodableFilter: the coded form of a filter expression, {"c": <root condition
// as AnyCodable>}, as a subscription stores it and the receiving client
// evaluates it.
//
//     CodableFilter filter(progress > 5);
//     std::string json = Coders::xpcEncoder().encodeToString(filter);
//     bool passes = filter.evaluate(DynamicValue::make(event));
//
// Decoding needs every condition type and key-path name of the filter
// registered; it fails with `AnyCodableError`, `CodableKeyPath::Error` or a
// `DecodingError`. Evaluation fails with invalidValueForOperation
// ("FilteringCondition") when "c" holds no condition, or with the condition's
// own failure. Immutable; may be evaluated on several threads at once.

#include "IPCCore/model/values/AnyCodable.h"
#include "IPCCore/model/filters/ConditionBuilder.h"
#include "IPCCore/model/values/DynamicValue.h"
#include "IPCCore/model/filters/detail/ConditionSupport.h"

#include <string_view>
#include <tuple>

namespace IPCCore {

struct CodableFilter {
    static constexpr std::string_view typeName = "IPCCore.CodableFilter";

    AnyCodable condition;

    explicit CodableFilter(AnyCodable condition)
        : condition(std::move(condition))
    {
    }

    template<typename Root>
    explicit CodableFilter(const ConditionBuilder<Root>& builder)
        : condition(builder.erasedToAnyCodable())
    {
    }

    static constexpr auto recordFields
        = std::tuple { platform::foundation::codingField("c", &CodableFilter::condition) };

    bool evaluate(const DynamicValue& event) const;
};

} // namespace IPCCore
