/*
 * Gives every destination a debugOnly() wrapper that keeps its identifier and minimum but discards
 * every line.
 */
#include "logging/LoggerDestination.h"

#include "logging/detail/DebugOnly.h"

namespace Tracewell {

LoggerDestination::~LoggerDestination() = default;

std::shared_ptr<LoggerDestination> LoggerDestination::debugOnly()
{
    // shared_from_this() makes the wrapper share ownership of this destination, so the wrapped
    // object lives as long as the wrapper.
    return std::make_shared<LoggerDestinations::detail::DebugOnly>(shared_from_this());
}

} // namespace Tracewell
