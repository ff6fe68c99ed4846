#pragma once

// The names of the distributed notifications of the search extension.
//
// `searchExtentionAcessibilityStatusChanged` announces that the stored
// Accessibility grant changed: the program posts it when it stores the flag,
// its Spotlight tracker observes it. The spelling is the one on the wire.

#include <string_view>

namespace SearchExtensionInterface {

inline constexpr std::string_view searchExtentionAcessibilityStatusChanged = "searchExtentionAcessibilityStatusChanged";

} // namespace SearchExtensionInterface
