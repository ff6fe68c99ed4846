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

#include "IPCCore/model/CodableFilter.h"
#include "IPCCore/model/CollectionConditions.h"
#include "IPCCore/model/ComparisonConditions.h"
#include "IPCCore/model/ConditionBuilder.h"
#include "IPCCore/model/FilterConditionsError.h"
#include "IPCCore/model/FilteringCondition.h"
#include "IPCCore/model/LogicalConditions.h"
#include "IPCCore/model/PatternConditions.h"
