#pragma once

// FilteringCondition: the interface of the filter conditions, the predicates
// with which a client narrows an event subscription.
//
// A condition is an immutable coded record that travels inside `AnyCodable`
// under its own type name ("IPCCore.FilterConditions.LogicalAnd"); its key
// paths travel by their registered names. The twelve conditions of
// FilterConditions.h are the only conformers; application code builds them
// with the operators of `ConditionBuilder` and never by hand.
//
// `evaluate` tests one event, given as a dynamic value, and returns the
// outcome or throws `FilterConditions::Error` (or the error of a nested
// condition). It keeps no state, takes no lock and reads no registry, so a
// condition may be evaluated on several threads at once.

#include <string>

namespace IPCCore {

class AnyCodable;
class DynamicValue;

class FilteringCondition {
public:
    virtual ~FilteringCondition() = default;

    virtual bool evaluate(const DynamicValue& event) const = 0;
    // The condition under its own type name, whatever the static type it is
    // held through.
    virtual AnyCodable erasedToAnyCodable() const = 0;
    virtual std::string description() const = 0;

protected:
    FilteringCondition() = default;
    FilteringCondition(const FilteringCondition&) = default;
    FilteringCondition& operator=(const FilteringCondition&) = default;
};

} // namespace IPCCore
