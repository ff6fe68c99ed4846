#pragma once

// cutToWholeCharacters: the longest prefix of UTF-8 text of at most
// `maximumBytes` bytes that ends between characters, for files that bound
// what they keep of a caller's text.
//
//     std::string kept(BrivelInterface::cutToWholeCharacters(message, 256));

#include <cstddef>
#include <string_view>

namespace BrivelInterface {

constexpr std::string_view cutToWholeCharacters(std::string_view text, std::size_t maximumBytes)
{
    if (text.size() <= maximumBytes)
        return text;
    std::size_t end = maximumBytes;
    // A continuation byte right after the cut means a character straddles it.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    return text.substr(0, end);
}

} // namespace BrivelInterface
