#pragma once

// RegistrableTypes: the types this module registers: the update event
// alone. The requests travel as plain JSON inside the envelope, and entity
// types are registered by their own modules.
//
// `all()` is built once, on first use; `registerType()` (the platform's
// `register()`) registers every listed type in list order.

#include "IPCCore/model/RegistrableTypes.h"

#include <vector>

namespace IPCDistributed::RegistrableTypes {

const std::vector<IPCCore::RegistrableType>& all();
void registerType();

} // namespace IPCDistributed::RegistrableTypes
