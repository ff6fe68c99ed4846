#pragma once

// Set<T>: the message model's set type, the counterpart of the platform's
// hash set ("Swift.Set<...>").
//
// An unordered set whose hashing and equality follow the platform's value
// rules (see ValueType): texts that are canonically equivalent are one
// element. Use it for every set that travels; a set of another C++ type has
// the same wire name but is not a registrable value.
//
//     IPCCore::Set<std::string> tags {"new", "sale"};
//     erasedToAnyCodable(tags); // "Swift.Set<Swift.String>"

#include "IPCCore/model/values/detail/ValueSemantics.h"

#include <unordered_set>

namespace IPCCore {

template<typename T> using Set = std::unordered_set<T, detail::ValueHash<T>, detail::ValueEqual<T>>;

} // namespace IPCCore
