#include "logging/LoggerDestinations.h"

#include <cstdio>
#include <mutex>

namespace Tracewell::LoggerDestinations {

Console::Console(LogLevel logLevel)
    : m_minimumLogLevel(logLevel)
{
}

std::string Console::identifier() const { return "console"; }

void Console::log(AnyLogger const& logger, LogLevel level, std::string_view message)
{
    auto const mark = compatibleIndicationString(level);
    auto const& system = logger.system();
    // One locked stretch of stdio per line keeps concurrent lines whole without
    // assembling the line in a temporary. Only out-of-line stdio calls are used
    // inside it: the inline putc_unlocked would touch the stream's buffer from
    // our own code, where ThreadSanitizer cannot see the stream lock.
    flockfile(stdout);
    fwrite_unlocked(mark.data(), 1, mark.size(), stdout);
    fwrite_unlocked("[", 1, 1, stdout);
    fwrite_unlocked(system.data(), 1, system.size(), stdout);
    fwrite_unlocked("]: ", 1, 3, stdout);
    fwrite_unlocked(message.data(), 1, message.size(), stdout);
    fwrite_unlocked("\n", 1, 1, stdout);
    // Standard output is block-buffered when it is a pipe or a file (a
    // service's journal, a log file, a parent reading it): a warning must
    // not sit there unseen until kilobytes of other lines follow, or be lost
    // with the process. What came before it goes out with it, in order.
    if (level >= LogLevel::warning)
        fflush_unlocked(stdout);
    funlockfile(stdout);
}

namespace {

std::mutex g_defaultsMutex;
LogLevel g_defaultConsoleLogLevel = LogLevel::verbose; // guarded by g_defaultsMutex
bool g_defaultsMade = false; // guarded by g_defaultsMutex

} // namespace

LoggerDestinationList const& defaultDestinations()
{
    // Never destroyed: code that runs during static destruction (a type
    // registered from a destructor, the immortal loggers built on this
    // list) may still log.
    static LoggerDestinationList const* const destinations = [] {
        std::lock_guard lock(g_defaultsMutex);
        g_defaultsMade = true;
        return new LoggerDestinationList {
            std::make_shared<Console>(g_defaultConsoleLogLevel),
            std::make_shared<SystemLog>(),
        };
    }();
    return *destinations;
}

bool setDefaultConsoleLogLevel(LogLevel logLevel)
{
    std::lock_guard lock(g_defaultsMutex);
    if (g_defaultsMade)
        return false;
    g_defaultConsoleLogLevel = logLevel;
    return true;
}

} // namespace Tracewell::LoggerDestinations
