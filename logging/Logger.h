// Logger: a named logger that hands each line to its destinations.
//
// A logger is a system name plus an ordered list of destinations, both fixed at
// creation; it does no formatting, buffering or filtering beyond each
// destination's minimum level, except that one call is always one line: the
// control characters of a message (newline, carriage return, tab, escape,
// the other C0 and C1 controls, DEL) reach the destinations escaped, as
// "\n", "\r", "\t" and "\u{1B}", so that a text from outside (a peer, a
// file, another program) cannot forge a line of its own or steer a terminal.
// Loggers are shared (std::shared_ptr) and can be used from any thread at
// once. Sub-logger names form a dotted path:
//
//   auto root = Tracewell::Logger::create("IPCCore", Tracewell::LoggerDestinations::defaultDestinations());
//   auto client = root->subLogger("search-extension", {}, true)->subLogger("xpc-client", {}, true);
//   client->log(Tracewell::LogLevel::info, "connecting"); // system "IPCCore.search-extension.xpc-client"
//
//   Tracewell::Logger::module()->log(Tracewell::LogLevel::warning, "disk almost full");
#pragma once

#include "logging/AnyLogger.h"
#include "logging/Export.h"
#include "logging/LogLevel.h"
#include "logging/LoggerDestination.h"

#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

typedef struct TracewellLogger TracewellLogger;

namespace Tracewell {

class TRACEWELL_EXPORT Logger final : public AnyLogger, public std::enable_shared_from_this<Logger> {
public:
    Logger(std::string system, LoggerDestinationList destinations);

    static std::shared_ptr<Logger> create(std::string system, LoggerDestinationList destinations);
    // The same as create(); `name` becomes the system name.
    static std::shared_ptr<Logger> withName(std::string name, LoggerDestinationList destinations);

    std::string const& system() const override { return m_system; }

    // Hands the line, in list order, to every destination whose minimum the
    // level reaches, its control characters escaped. Each destination
    // finishes before the next is asked.
    void log(LogLevel level, std::string_view message) const;

    // Whether a line at `level` would reach a destination now: lets a caller
    // on a hot path skip formatting a line that nobody would take.
    bool logs(LogLevel level) const;

    // Logs at `error`: message + ": " + the error's description (its what(),
    // which for the project's errors is the localized description), or the
    // description alone when `message` is absent.
    void log(std::exception const& error, std::optional<std::string_view> message) const;

    // A new logger named system + "." + name. Its destinations are this
    // logger's (when inheritDestinations) followed by those given whose
    // identifier no inherited destination has. The parent is not kept.
    std::shared_ptr<Logger> subLogger(std::string_view name, LoggerDestinationList const& destinations,
        bool inheritDestinations) const;

    // The process-wide module logger. Starts, on first use, as "tracewell" with
    // the default destinations. Reads and writes are safe from any thread.
    static std::shared_ptr<Logger> module();
    static void setModule(std::shared_ptr<Logger> logger);

    // A new C-interface handle around this logger (see logging/RuntimeLogger.h).
    // The caller owns one reference and releases it with TracewellLoggerRelease.
    // The receiver must be owned by a std::shared_ptr.
    TracewellLogger* runtimeCompatible() const;

    // The logger inside a C-interface handle, the reverse of
    // runtimeCompatible(): the very logger the handle wraps, shared with it,
    // so it outlives the handle's release. Null for a null handle.
    static std::shared_ptr<Logger> nativeCompatible(TracewellLogger const* runtimeLogger);

private:
    std::string const m_system;
    LoggerDestinationList const m_destinations;
};

} // namespace Tracewell
