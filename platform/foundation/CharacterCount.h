#pragma once

// characterCount: the length of a text as the platform's strings count it,
// in user-perceived characters (extended grapheme clusters): an emoji with
// its modifiers, or a letter with its combining marks, counts one.
//
// Where a text from the user may be named only by its length (log lines,
// error texts), this is the length given.
//
//     characterCount("photo");                 // 5
//     characterCount("e\xcc\x81" "t\xc3\xa9"); // 2

#include <cstddef>
#include <string_view>

namespace platform::foundation {

// The number of user-perceived characters of UTF-8 `text`; invalid bytes
// count as replacement characters. Safe from any thread.
std::size_t characterCount(std::string_view text);

} // namespace platform::foundation
