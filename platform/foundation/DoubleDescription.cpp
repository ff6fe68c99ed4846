#include "platform/foundation/DoubleDescription.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string_view>

namespace platform::foundation {

std::string doubleDescription(double value)
{
    if (std::isnan(value))
        return std::signbit(value) ? "-nan" : "nan";
    if (std::isinf(value))
        return value < 0 ? "-inf" : "inf";
    if (value == 0)
        return std::signbit(value) ? "-0.0" : "0.0";

    // Shortest round-trip digits, in the form d[.ddd]e±xx.
    char buffer[64];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    std::string_view scientific(buffer, static_cast<std::size_t>(result.ptr - buffer));

    bool negative = scientific.front() == '-';
    if (negative)
        scientific.remove_prefix(1);
    auto exponentAt = scientific.find('e');
    std::string_view mantissa = scientific.substr(0, exponentAt);
    int exponent = std::atoi(std::string(scientific.substr(exponentAt + 1)).c_str());

    std::string digits;
    for (char c : mantissa) {
        if (c != '.')
            digits += c;
    }

    std::string text = negative ? "-" : "";
    // Values beyond 2^53 are no longer exact integers, and tiny ones would
    // need long runs of zeros; both read better in exponent form.
    if (exponent < -4 || std::fabs(value) > 0x1.0p53) {
        text += digits.front();
        if (digits.size() > 1) {
            text += '.';
            text.append(digits, 1);
        }
        text += 'e';
        text += exponent < 0 ? '-' : '+';
        int magnitude = std::abs(exponent);
        if (magnitude < 10)
            text += '0';
        text += std::to_string(magnitude);
        return text;
    }

    if (exponent < 0) {
        text += "0.";
        text.append(static_cast<std::size_t>(-exponent - 1), '0');
        text += digits;
        return text;
    }
    auto integerDigits = static_cast<std::size_t>(exponent) + 1;
    if (digits.size() <= integerDigits) {
        text += digits;
        text.append(integerDigits - digits.size(), '0');
        text += ".0";
    } else {
        text.append(digits, 0, integerDigits);
        text += '.';
        text.append(digits, integerDigits);
    }
    return text;
}

} // namespace platform::foundation
