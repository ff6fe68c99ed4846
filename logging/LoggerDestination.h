// LoggerDestination: a place log lines go (console, system log, or anything a
// caller plugs in).
//
// A destination only formats and writes; whether a line reaches it is decided
// by the logger, from the destination's minimumLogLevel. log() runs
// synchronously on the thread of the logging call, possibly on several threads
// at once, so an implementation must be safe for concurrent calls.
//
//   class Collect final : public Tracewell::LoggerDestination { ... };
//   auto logger = Tracewell::Logger::create("app", {std::make_shared<Collect>()});
#pragma once

#include "logging/AnyLogger.h"
#include "logging/Export.h"
#include "logging/LogLevel.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace Tracewell {

class TRACEWELL_EXPORT LoggerDestination : public std::enable_shared_from_this<LoggerDestination> {
public:
    virtual ~LoggerDestination();

    // Sub-loggers drop added destinations whose identifier an inherited one has.
    virtual std::string identifier() const = 0;
    virtual LogLevel minimumLogLevel() const = 0;
    // Writes one line. Never throws; a destination that cannot write drops it.
    virtual void log(AnyLogger const& logger, LogLevel level, std::string_view message) = 0;

    // A new wrapper that reports this destination's identifier and minimum but
    // writes nothing. The receiver must be owned by a std::shared_ptr.
    std::shared_ptr<LoggerDestination> debugOnly();
};

using LoggerDestinationList = std::vector<std::shared_ptr<LoggerDestination>>;

} // namespace Tracewell
