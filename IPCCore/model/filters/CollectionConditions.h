#pragma once

// The collection conditions: membership of a constant in a collection
// property of the event, or of a property of the event in a constant
// collection.
//
//     auto tags = WritableKeyPath(&AppEvent::tags, "tags");   // std::vector<std::string>
//     auto kind = WritableKeyPath(&AppEvent::kind, "kind");   // std::string
//     auto filter = collectionContains(tags, std::string("new"))
//         && contains(std::vector<std::string> { "app", "game" }, kind);
//
// collectionContains(path, element) stands for the platform's ~= with a
// collection key path; contains(collection, path) for `contains` on a
// collection value. Both fail only when the key path is not in the root's
// table.
//
// Evaluation: the collection must be one (invalidValueForOperation with
// "Collection"; the constant collection is tested before the event is read),
// the searched value must have equality ("Equatable") and be of the element
// type (typeMismatch, tested before any element, so also for an empty
// collection). A set is searched by hashing, anything else in order, each
// element being the left operand of the comparison; an element without
// equality fails the scan when it is reached.
//
// Wire form: {"k": <key-path name>, "v": <element as AnyCodable>} and
// {"c": <collection as AnyCodable>, "k": <key-path name>}.

#include "IPCCore/model/values/AnyCodable.h"
#include "IPCCore/model/key-paths/CodableKeyPath.h"
#include "IPCCore/model/filters/ComparisonConditions.h"
#include "IPCCore/model/filters/ConditionBuilder.h"
#include "IPCCore/model/filters/FilteringCondition.h"
#include "IPCCore/model/key-paths/KeyPath.h"
#include "IPCCore/model/values/Set.h"
#include "IPCCore/model/filters/detail/ConditionSupport.h"

#include <string>
#include <string_view>
#include <tuple>
#include <vector>

namespace IPCCore {

namespace FilterConditions {

struct CollectionForKeyPathContainsValue final : FilteringCondition {
    static constexpr std::string_view typeName = "IPCCore.FilterConditions.CollectionForKeyPathContainsValue";

    CodableKeyPath collectionKeyPath;
    AnyCodable value;

    CollectionForKeyPathContainsValue(CodableKeyPath collectionKeyPath, AnyCodable value)
        : collectionKeyPath(std::move(collectionKeyPath))
        , value(std::move(value))
    {
    }

    static constexpr auto recordFields = std::tuple {
        platform::foundation::codingField("k", &CollectionForKeyPathContainsValue::collectionKeyPath),
        platform::foundation::codingField("v", &CollectionForKeyPathContainsValue::value)
    };

    bool evaluate(const DynamicValue& event) const override;
    std::string description() const override;
    IPCCORE_FILTER_CONDITION(CollectionForKeyPathContainsValue)
};

struct CollectionContainsValueForKeyPathCondition final : FilteringCondition {
    static constexpr std::string_view typeName
        = "IPCCore.FilterConditions.CollectionContainsValueForKeyPathCondition";

    AnyCodable collection;
    CodableKeyPath valueKeyPath;

    CollectionContainsValueForKeyPathCondition(AnyCodable collection, CodableKeyPath valueKeyPath)
        : collection(std::move(collection))
        , valueKeyPath(std::move(valueKeyPath))
    {
    }

    static constexpr auto recordFields = std::tuple {
        platform::foundation::codingField("c", &CollectionContainsValueForKeyPathCondition::collection),
        platform::foundation::codingField("k", &CollectionContainsValueForKeyPathCondition::valueKeyPath)
    };

    bool evaluate(const DynamicValue& event) const override;
    std::string description() const override;
    IPCCORE_FILTER_CONDITION(CollectionContainsValueForKeyPathCondition)
};

} // namespace FilterConditions

// The collections a filter constant or property can be: arrays and sets of
// registrable values.
template<typename Collection>
concept FilterCollection = AnyCodableSupport<Collection> &&(
    detail::IsVector<Collection>::value || detail::IsHashSet<Collection>::value);

template<KeyPathCodingSupport Root, FilterCollection Collection>
requires FilterEquatable<typename Collection::value_type> ConditionBuilder<Root> collectionContains(
    const KeyPath<Root, Collection>& path, const typename Collection::value_type& element)
{
    CodableKeyPath codablePath(path);
    return ConditionBuilder<Root>(FilterConditions::CollectionForKeyPathContainsValue(
        std::move(codablePath), erasedToAnyCodable(element)));
}

template<FilterCollection Collection, KeyPathCodingSupport Root>
ConditionBuilder<Root> contains(
    const Collection& collection, const KeyPath<Root, typename Collection::value_type>& path)
{
    AnyCodable constant = erasedToAnyCodable(collection);
    return ConditionBuilder<Root>(FilterConditions::CollectionContainsValueForKeyPathCondition(
        std::move(constant), CodableKeyPath(path)));
}

} // namespace IPCCore
