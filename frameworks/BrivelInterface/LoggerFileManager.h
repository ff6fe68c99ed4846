#pragma once

// LoggerFileManager: lists the log files that the module logger set up by
// LoggerConfigurator writes, for the issue reporter to attach.
//
// Callable from any thread.
//
//     for (const auto& url : BrivelInterface::LoggerFileManager::getSortedLogFiles()) ...

#include "platform/foundation/URL.h"

#include <filesystem>
#include <vector>

namespace BrivelInterface {

class LoggerFileManager {
public:
    LoggerFileManager() = delete;

    // File URLs of the existing log files, newest first; empty before
    // LoggerConfigurator::setupModuleLogger has run.
    static std::vector<platform::foundation::URL> getSortedLogFiles();
};

// The "file://" URL of an absolute path, every byte outside the unreserved
// set and "/" percent-encoded.
platform::foundation::URL fileURL(const std::filesystem::path& path);

} // namespace BrivelInterface
