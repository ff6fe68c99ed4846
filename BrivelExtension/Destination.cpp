#include "BrivelExtension/Destination.h"

namespace BrivelExtension {

Destination outputStream(const std::shared_ptr<Tracewell::Logger>& logger, Tracewell::LogLevel level)
{
    return Destination { [weakLogger = std::weak_ptr<Tracewell::Logger>(logger), level](std::string_view text) {
        if (level < Tracewell::LogLevel::info)
            return;
        if (auto logger = weakLogger.lock())
            logger->log(level, text);
    } };
}

} // namespace BrivelExtension
