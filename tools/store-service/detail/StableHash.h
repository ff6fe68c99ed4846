#pragma once

// A 64-bit FNV-1a hash: the same for the same bytes in every run and on
// every machine, which std::hash does not promise. The store service derives
// catalogue numbers and icon entity tags from it.

#include <cstdint>
#include <string_view>

namespace StoreService::detail {

inline std::uint64_t stableHash(std::string_view bytes)
{
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    for (unsigned char byte : bytes) {
        hash ^= byte;
        hash *= 0x100000001b3ULL;
    }
    return hash;
}

} // namespace StoreService::detail
