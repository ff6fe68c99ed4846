/*
 * Builds the module logger from the default destinations plus a rotating file destination in a
 * per-system folder under the state directory. That file destination is kept in a global guarded
 * by a mutex, so logFiles() can hand it to any thread. setupModuleLogger writes the global only
 * after the new logger is installed.
 */
#include "frameworks/BrivelInterface/LoggerConfigurator.h"

#include "frameworks/BrivelInterface/RotatingFileDestination.h"
#include "frameworks/BrivelInterface/XDGDirectories.h"
#include "logging/Logger.h"
#include "logging/LoggerDestinations.h"

#include <mutex>

namespace BrivelInterface {

namespace {

std::mutex g_mutex;
// Held by shared_ptr, so a caller of logFiles() keeps its destination alive even after a later
// set-up replaces this one.
std::shared_ptr<RotatingFileDestination> g_logFiles; // guarded by g_mutex

} // namespace

void LoggerConfigurator::setupModuleLogger(std::string system)
{
    // The system name becomes a folder name: anything that could leave the
    // logs folder is replaced.
    std::string folder = system;
    for (char& c : folder) {
        if (c == '/' || c == '\0')
            c = '_';
    }
    // Examples: "a/b" has already become "a_b" above; "" becomes "_" and ".." becomes "_..", none
    // of which can name the logs folder itself or its parent.
    if (folder.empty() || folder == "." || folder == "..")
        folder = "_" + folder;

    auto destinations = Tracewell::LoggerDestinations::defaultDestinations();
    // The file destination is given a copy of the default destinations before it is added to the
    // list, so its warning about a refused log file goes only to those, never back into itself.
    auto files = std::make_shared<RotatingFileDestination>(
        storeStateDirectory() / "logs" / folder, folder, RotatingFileDestination::Limits {}, destinations);
    destinations.push_back(files);
    Tracewell::Logger::setModule(Tracewell::Logger::create(std::move(system), std::move(destinations)));
    std::lock_guard lock(g_mutex);
    g_logFiles = std::move(files);
}

std::shared_ptr<RotatingFileDestination> LoggerConfigurator::logFiles()
{
    std::lock_guard lock(g_mutex);
    return g_logFiles;
}

} // namespace BrivelInterface
