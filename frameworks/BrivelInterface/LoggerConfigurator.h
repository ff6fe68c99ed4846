#pragma once

// LoggerConfigurator: sets up the process's module logger the way the
// store's programs log.
//
// setupModuleLogger(system:) replaces Logger::module() by a logger named
// `system` that writes to the default destinations (console and system log)
// and to rotating log files in storeStateDirectory()/logs/<system>/, which
// LoggerFileManager lists for the issue reporter; a log file that is no
// regular file is said once on the other two. Call it once, early in
// start-up, on the main thread; calling it again replaces the logger and the
// files' folder.
//
//     BrivelInterface::LoggerConfigurator::setupModuleLogger("brivel-extension");
//     Tracewell::Logger::module()->log(Tracewell::LogLevel::info, "started");

#include <memory>
#include <string>

namespace BrivelInterface {

class RotatingFileDestination;

class LoggerConfigurator {
public:
    LoggerConfigurator() = delete;

    static void setupModuleLogger(std::string system);

    // The log files' destination of the last set-up; null before any.
    static std::shared_ptr<RotatingFileDestination> logFiles();
};

} // namespace BrivelInterface
