#pragma once

// RegistrableTypes: the types this module enters into the type registry.
//
// The list is empty: the search request and its reply travel by their
// declared types, and neither `Application` nor `ApplicationPlatform` can
// travel inside an `AnyCodable`. `all()` is built once, on first use, safely
// from any thread; `registerType()` (the platform's `register()`) registers
// every listed type in order, so it does nothing and logs nothing.

#include "IPCCore/model/RegistrableTypes.h"

#include <vector>

namespace SearchExtensionInterface::RegistrableTypes {

const std::vector<IPCCore::RegistrableType>& all();

void registerType();

} // namespace SearchExtensionInterface::RegistrableTypes
