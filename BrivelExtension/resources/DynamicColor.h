#pragma once

// DynamicColor: a colour with one value for the light appearance and one for
// the dark, as the program's named colours are defined; the views pick the
// value of the current appearance each time they draw.
//
//     auto rgba = dynamicInversed50AlphaColor().color().resolved(Appearance::dark);

#include <cstdint>
#include <optional>
#include <string_view>

namespace BrivelExtension {

enum class Appearance { light, dark };

struct Rgba {
    std::uint8_t red = 0;
    std::uint8_t green = 0;
    std::uint8_t blue = 0;
    std::uint8_t alpha = 0;

    friend bool operator==(const Rgba&, const Rgba&) = default;
};

// "#RRGGBB" or "#RRGGBBAA" (hexadecimal, either case); none for anything else.
std::optional<Rgba> parseHexColor(std::string_view text);

struct DynamicColor {
    Rgba light;
    Rgba dark;

    Rgba resolved(Appearance appearance) const { return appearance == Appearance::dark ? dark : light; }

    friend bool operator==(const DynamicColor&, const DynamicColor&) = default;
};

} // namespace BrivelExtension
