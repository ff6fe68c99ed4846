#include "IPCCore/model/RootLogger.h"

#include "logging/LoggerDestinations.h"

namespace IPCCore {

std::shared_ptr<Tracewell::Logger> ipcCoreDefault()
{
    // Never destroyed, like the type registry that logs through it: a type
    // registered during static destruction still finds its logger.
    static const auto* const logger = new std::shared_ptr<Tracewell::Logger>(
        Tracewell::Logger::create("IPCCore", Tracewell::LoggerDestinations::defaultDestinations()));
    return *logger;
}

} // namespace IPCCore
