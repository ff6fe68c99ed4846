#pragma once

// ConditionBuilder<Root>: a filter expression over the key paths of `Root`,
// the event type of a subscription.
//
// Builders are made only by the filter operators, never by hand:
//
//     auto progress = WritableKeyPath(&ProgressEvent::progress, "progress");
//     ConditionBuilder<ProgressEvent> filter = (progress > 5) && isNotEqualTo(progress, 7);
//
// The operators, with the C++ spelling where the platform's operator cannot
// be overloaded or would clash with key-path equality:
// - isEqualTo(path, value) and isNotEqualTo(path, value) for == and !=;
// - path < value, <=, >, >= (ComparisonConditions.h);
// - !builder, builder && builder, builder || builder (LogicalConditions.h);
// - matchesWildcard(path, pattern) for ~= on text, matchesRegex(path, pattern)
//   for ^^= (PatternConditions.h);
// - collectionContains(path, element) for ~= on a collection, and
//   contains(collection, path) (CollectionConditions.h).
// Every operator that takes a key path names it from the root type's
// key-path table and fails with `CodableKeyPath::Error` when the table does
// not hold it; the logical operators cannot fail.
//
// A builder holds its root condition erased, so it is a cheap immutable
// value that may be copied between threads.

#include "IPCCore/model/values/AnyCodable.h"
#include "IPCCore/model/filters/FilteringCondition.h"

#include <utility>

namespace IPCCore {

template<typename Root> class ConditionBuilder {
public:
    // Holds `condition`, one of the twelve condition records.
    template<typename Condition>
    requires std::derived_from<Condition, FilteringCondition> && AnyCodableSupport<Condition>
    explicit ConditionBuilder(const Condition& condition)
        : m_condition(IPCCore::erasedToAnyCodable(condition))
    {
    }

    const FilteringCondition& condition() const { return m_condition.wrapped().filteringCondition(); }

    // The root condition under its own type name, as a filter carries it.
    const AnyCodable& erasedToAnyCodable() const { return m_condition; }

private:
    AnyCodable m_condition;
};

} // namespace IPCCore
