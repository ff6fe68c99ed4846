/*
 * Turns a "#RRGGBB" or "#RRGGBBAA" text into an Rgba, reading each pair of hexadecimal digits as
 * one channel; six-digit texts get full alpha.
 */
#include "BrivelExtension/resources/DynamicColor.h"

#include <charconv>

namespace BrivelExtension {

std::optional<Rgba> parseHexColor(std::string_view text)
{
    if (text.size() != 7 && text.size() != 9)
        return std::nullopt;
    if (text.front() != '#')
        return std::nullopt;
    std::uint8_t channels[4] = { 0, 0, 0, 0xff };
    // With 7 characters the loop reads three pairs (at index 3, 3*2+1 = 7 is not below 7); with 9
    // it also reads alpha.
    for (std::size_t index = 0; index * 2 + 1 < text.size(); ++index) {
        const char* first = text.data() + 1 + index * 2;
        auto [end, error] = std::from_chars(first, first + 2, channels[index], 16);
        // Checking the end rejects a pair such as "4g", where only the first digit parses.
        if (error != std::errc() || end != first + 2)
            return std::nullopt;
    }
    return Rgba { channels[0], channels[1], channels[2], channels[3] };
}

} // namespace BrivelExtension
