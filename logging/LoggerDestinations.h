// LoggerDestinations: the destinations the framework provides, and the default
// list that the module logger and the IPC root logger start with.
//
//   auto logger = Tracewell::Logger::create("demo", Tracewell::LoggerDestinations::defaultDestinations());
//   auto quiet = Tracewell::Logger::create("demo",
//       {std::make_shared<Tracewell::LoggerDestinations::Console>(Tracewell::LogLevel::warning)});
#pragma once

#include "logging/Export.h"
#include "logging/LoggerDestination.h"

#include <string>

namespace Tracewell::LoggerDestinations {

// Standard output: mark + "[" + system + "]: " + message + "\n", written as one
// unit through the C stdio stream, so lines of concurrent calls never interleave.
// Lines of warning level and above are flushed at once, with whatever waited
// before them; lower levels follow the stream's buffering (by line on a
// terminal, by block on a pipe or a file).
class TRACEWELL_EXPORT Console final : public LoggerDestination {
public:
    explicit Console(LogLevel logLevel);

    std::string identifier() const override;
    LogLevel minimumLogLevel() const override { return m_minimumLogLevel; }
    void log(AnyLogger const& logger, LogLevel level, std::string_view message) override;

private:
    LogLevel const m_minimumLogLevel;
};

// The system log: the systemd journal, one entry per line with the logger's
// system as subsystem, an empty category and a priority per level (verbose:
// notice, info and valuableInfo: debug, warning: err, error: crit).
//
// Writing never blocks and never fails the caller: when no journal listens, or
// its queue is full, the entry is dropped.
class TRACEWELL_EXPORT SystemLog final : public LoggerDestination {
public:
    SystemLog();
    // Writes to the journal socket at `socketPath` instead of the system's;
    // lets tests capture entries in the journal's native protocol.
    explicit SystemLog(std::string socketPath);
    ~SystemLog() override;

    SystemLog(SystemLog const&) = delete;
    SystemLog& operator=(SystemLog const&) = delete;

    std::string identifier() const override;
    LogLevel minimumLogLevel() const override { return LogLevel::verbose; }
    void log(AnyLogger const& logger, LogLevel level, std::string_view message) override;

private:
    std::string const m_socketPath;
    int const m_socket; // non-blocking datagram socket, or -1 when none could be made
};

// The console (minimum verbose) followed by the system log. Made once; every
// call returns the same two objects.
TRACEWELL_EXPORT LoggerDestinationList const& defaultDestinations();

// The console's minimum in the default list, for a program that wants fewer
// lines on its standard output than every level (a development tool without
// its --verbose). Takes effect only while the list has not been made: call
// it first thing in main. Returns whether it took effect; once the list is
// made it changes nothing and returns false. Safe from any thread.
TRACEWELL_EXPORT bool setDefaultConsoleLogLevel(LogLevel logLevel);

} // namespace Tracewell::LoggerDestinations
