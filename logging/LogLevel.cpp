/*
 * Maps each log level to the UTF-8 mark the console prints before a line.
 */
#include "logging/LogLevel.h"

namespace Tracewell {

std::string_view compatibleIndicationString(LogLevel level)
{
    switch (level) {
    case LogLevel::verbose:
    case LogLevel::info:
        return "  ";
    case LogLevel::valuableInfo:
        return "\xF0\x9F\x93\x9D"; // U+1F4DD
    case LogLevel::warning:
        return "\xE2\x9A\xA0\xEF\xB8\x8F"; // U+26A0 U+FE0F
    case LogLevel::error:
        return "\xF0\x9F\x9A\xA8"; // U+1F6A8
    }
    // Reached only by a value outside the five levels, such as a LogLevel cast from 7.
    return "  ";
}

} // namespace Tracewell
