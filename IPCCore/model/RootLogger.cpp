#include "IPCCore/model/RootLogger.h"

#include "logging/LoggerDestinations.h"

namespace IPCCore {

std::shared_ptr<Tracewell::Logger> ipcCoreDefault()
{
    static const std::shared_ptr<Tracewell::Logger> logger
        = Tracewell::Logger::create("IPCCore", Tracewell::LoggerDestinations::defaultDestinations());
    return logger;
}

} // namespace IPCCore
