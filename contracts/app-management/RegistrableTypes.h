#pragma once

// RegistrableTypes: the types this module enters into the type registry, so
// that they can travel inside an `AnyCodable`.
//
// `all()` is built once, on first use, safely from any thread, and never
// changes; `registerType()` (the platform's `register()`) registers every
// listed type in list order.
//
//     ApplicationManagementInterface::RegistrableTypes::registerType();

#include "IPCCore/model/RegistrableTypes.h"

#include <vector>

namespace ApplicationManagementInterface::RegistrableTypes {

// AppDistributedEntity, AppKey (a key of replicated entities), AppsData and
// ProgressInfo, in this order.
const std::vector<IPCCore::RegistrableType>& all();

void registerType();

} // namespace ApplicationManagementInterface::RegistrableTypes
