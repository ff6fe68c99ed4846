// A small program that logs through the framework: the module logger, a
// sub-logger path, every level, and an error.
#include "logging/Logger.h"
#include "logging/LoggerDestinations.h"

#include <stdexcept>

int main()
{
    using Tracewell::Logger;
    using Tracewell::LogLevel;

    Logger::setModule(Logger::create("brivel-extension", Tracewell::LoggerDestinations::defaultDestinations()));
    auto const module = Logger::module();
    module->log(LogLevel::valuableInfo, "--- version Unknown ---");

    auto const client = Logger::create("IPCCore", Tracewell::LoggerDestinations::defaultDestinations())
                            ->subLogger("search-extension", {}, true)
                            ->subLogger("xpc-client", {}, true);
    client->log(LogLevel::verbose, "verbose line");
    client->log(LogLevel::info, "info line");
    client->log(LogLevel::valuableInfo, "valuable line");
    client->log(LogLevel::warning, "warning line");
    client->log(std::runtime_error("the service is not running"), "connection failed");
    return 0;
}
