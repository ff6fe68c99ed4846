#pragma once

// The progress of a served request counts this many units, so that a
// fraction reported by the server arrives as a whole count; a client that
// expects several tasks counts as many times this.

#include <cstdint>

namespace IPCCore::detail {

inline constexpr std::int64_t kRequestUnitCount = 1000;

} // namespace IPCCore::detail
