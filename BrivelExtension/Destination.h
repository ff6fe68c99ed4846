#pragma once

// Destination: a text output stream that hands every text to a writer
// function; and `outputStream`, the program's stream into a logger, where
// its reactive pipelines end their labelled trace stages.
//
// A stream made by `outputStream(logger, level)` holds the logger weakly.
// Each written text is dropped when the logger is gone or when `level` is
// below `info`, and otherwise logged on the logger at `level`; so the trace
// stages, which write at `verbose`, produce no lines. Writing may happen on
// any thread, as the logger allows.
//
//     auto stream = outputStream(Tracewell::Logger::module(), Tracewell::LogLevel::verbose);
//     stream.write("searchFieldValuePublisher: receive value: maps"); // dropped

#include "logging/LogLevel.h"
#include "logging/Logger.h"

#include <functional>
#include <memory>
#include <string_view>

namespace BrivelExtension {

struct Destination {
    std::function<void(std::string_view)> writer;

    void write(std::string_view text) const { writer(text); }
};

Destination outputStream(const std::shared_ptr<Tracewell::Logger>& logger, Tracewell::LogLevel level);

} // namespace BrivelExtension
