#pragma once

// The filter-condition language: predicates over the key paths of an event
// type, built with operators, coded as self-describing JSON and evaluated
// against events in the receiving client.
//
//     auto progress = WritableKeyPath(&ProgressEvent::progress, "progress");
//     ConditionBuilder<ProgressEvent> builder = (progress > 5) && isNotEqualTo(progress, 7);
//     CodableFilter filter(builder);
//     filter.evaluate(DynamicValue::make(ProgressEvent { 6 })); // true
//
// The twelve conditions live in namespace `FilterConditions`, one header per
// family: ComparisonConditions.h, LogicalConditions.h, PatternConditions.h,
// CollectionConditions.h; ConditionBuilder.h lists the operators and their
// C++ names. Every condition travels as an `AnyCodable` under the name
// "IPCCore.FilterConditions.<Name>", so decoding needs them registered
// (`RegistrableTypes::registerTypes()`).

#include "IPCCore/model/filters/CodableFilter.h"
#include "IPCCore/model/filters/CollectionConditions.h"
#include "IPCCore/model/filters/ComparisonConditions.h"
#include "IPCCore/model/filters/ConditionBuilder.h"
#include "IPCCore/model/filters/FilterConditionsError.h"
#include "IPCCore/model/filters/FilteringCondition.h"
#include "IPCCore/model/filters/LogicalConditions.h"
#include "IPCCore/model/filters/PatternConditions.h"
