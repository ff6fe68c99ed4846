#pragma once

// Counting what a user sees as characters (extended grapheme clusters): an
// emoji with its modifiers, or a letter with its combining marks, counts one.

#include <cstddef>
#include <string_view>

namespace BrivelExtension::detail {

// The number of user-perceived characters of UTF-8 `text`; invalid bytes
// count as replacement characters.
std::size_t userPerceivedCharacterCount(std::string_view text);

} // namespace BrivelExtension::detail
