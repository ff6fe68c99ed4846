#pragma once

// The pattern conditions: a text property of the event, read through a key
// path, against a wildcard pattern or a regular expression.
//
//     auto name = WritableKeyPath(&AppEvent::name, "name");
//     auto filter = matchesWildcard(name, "Brivel*") || matchesRegex(name, "^[0-9]+$");
//
// matchesWildcard(path, pattern) stands for the platform's ~= on text: the
// pattern must cover the whole text; `?` is one user-perceived character
// (grapheme cluster), `*` any run of them, every other character itself,
// compared by canonical equivalence and case-sensitively; there is no escape
// character. A `*` in the pattern that meets a `*` in the text is first taken
// as that literal character ("a*" does not match "a*b"), but a pattern of
// stars alone matches every text.
//
// matchesRegex(path, pattern) stands for ^^=: an ICU regular expression, with
// no options, found anywhere in the text. It is compiled afresh at each
// evaluation; a pattern that does not compile makes the condition false.
//
// Both fail with invalidValueForOperation(..., "String") when the property
// is not text or the event is of another type; the operators fail only when
// the key path is not in the root's table.
//
// Wire form: {"p": <pattern>, "k": <key-path name>}.

#include "IPCCore/model/key-paths/CodableKeyPath.h"
#include "IPCCore/model/filters/ConditionBuilder.h"
#include "IPCCore/model/filters/FilteringCondition.h"
#include "IPCCore/model/key-paths/KeyPath.h"
#include "IPCCore/model/filters/detail/ConditionSupport.h"

#include <string>
#include <string_view>
#include <tuple>

namespace IPCCore {

namespace FilterConditions {

struct MatchesWildcard final : FilteringCondition {
    static constexpr std::string_view typeName = "IPCCore.FilterConditions.MatchesWildcard";

    std::string pattern;
    CodableKeyPath keyPath;

    MatchesWildcard(std::string pattern, CodableKeyPath keyPath)
        : pattern(std::move(pattern))
        , keyPath(std::move(keyPath))
    {
    }

    static constexpr auto recordFields
        = std::tuple { platform::foundation::codingField("p", &MatchesWildcard::pattern),
              platform::foundation::codingField("k", &MatchesWildcard::keyPath) };

    bool evaluate(const DynamicValue& event) const override;
    std::string description() const override;
    IPCCORE_FILTER_CONDITION(MatchesWildcard)
};

struct MatchesRegex final : FilteringCondition {
    static constexpr std::string_view typeName = "IPCCore.FilterConditions.MatchesRegex";

    std::string pattern;
    CodableKeyPath keyPath;

    MatchesRegex(std::string pattern, CodableKeyPath keyPath)
        : pattern(std::move(pattern))
        , keyPath(std::move(keyPath))
    {
    }

    static constexpr auto recordFields
        = std::tuple { platform::foundation::codingField("p", &MatchesRegex::pattern),
              platform::foundation::codingField("k", &MatchesRegex::keyPath) };

    bool evaluate(const DynamicValue& event) const override;
    std::string description() const override;
    IPCCORE_FILTER_CONDITION(MatchesRegex)
};

} // namespace FilterConditions

template<KeyPathCodingSupport Root>
ConditionBuilder<Root> matchesWildcard(const KeyPath<Root, std::string>& path, std::string pattern)
{
    return ConditionBuilder<Root>(
        FilterConditions::MatchesWildcard(std::move(pattern), CodableKeyPath(path)));
}

template<KeyPathCodingSupport Root>
ConditionBuilder<Root> matchesRegex(const KeyPath<Root, std::string>& path, std::string pattern)
{
    return ConditionBuilder<Root>(FilterConditions::MatchesRegex(std::move(pattern), CodableKeyPath(path)));
}

} // namespace IPCCore
