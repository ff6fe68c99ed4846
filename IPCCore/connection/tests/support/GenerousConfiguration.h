#pragma once

// A client configuration for tests that are not about time-outs: under a
// sanitizer on a loaded machine one round trip can take seconds, past the
// 2 s default.

#include "IPCCore/connection/client/IPCClientConfiguration.h"

namespace IPCCore::testing {

inline constexpr IPCClientConfiguration kGenerousConfiguration { .requestTimeout = 20.0, .connectionTimeout = 60.0 };

} // namespace IPCCore::testing
