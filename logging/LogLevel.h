// LogLevel: the five ordered severities of a log line.
//
// A destination receives a line when the line's level is at least the
// destination's minimum. Levels compare by their raw value as signed integers.
//
//   if (level >= Tracewell::LogLevel::warning) ...
//   auto level = Tracewell::logLevelFromRawValue(3); // LogLevel::warning
#pragma once

#include "logging/Export.h"

#include <cstdint>
#include <optional>
#include <string_view>

namespace Tracewell {

enum class LogLevel : std::int64_t {
    verbose = 0,
    info = 1,
    valuableInfo = 2,
    warning = 3,
    error = 4,
};

// The level's number as carried by the C interface and destinations.
constexpr std::int64_t rawValue(LogLevel level) { return static_cast<std::int64_t>(level); }

// Exactly 0 to 4 give a level; every other value gives none.
constexpr std::optional<LogLevel> logLevelFromRawValue(std::int64_t raw)
{
    if (raw < rawValue(LogLevel::verbose) || raw > rawValue(LogLevel::error))
        return std::nullopt;
    return static_cast<LogLevel>(raw);
}

// The mark the console writes in front of a line: two spaces for verbose and
// info, U+1F4DD for valuableInfo, U+26A0 U+FE0F for warning, U+1F6A8 for error
// (UTF-8). A value outside the five levels gets two spaces.
TRACEWELL_EXPORT std::string_view compatibleIndicationString(LogLevel level);

// Ordering of enum class already compares the underlying signed values.

} // namespace Tracewell
