#pragma once

// The unit count of a served request's progress, which the server that
// reports it and the client that reads it must agree on: the server counts
// each request in this many units, so that a fraction it reports arrives as
// a whole count, and a client that expects several tasks counts as many
// times this. A constant; any thread may read it.
//
//     auto progress = Progress::create(kRequestUnitCount);    // one served request
//     auto group = Progress::create(tasks * kRequestUnitCount); // a client's group of tasks

#include <cstdint>

namespace IPCCore {

inline constexpr std::int64_t kRequestUnitCount = 1000;

} // namespace IPCCore
