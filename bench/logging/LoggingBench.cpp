// One log line through Tracewell beside the same line through spdlog's
// synchronous logger, on two sinks: one that discards, and /dev/null.
#include "logging/Logger.h"
#include "logging/LoggerDestinations.h"

#include <benchmark/benchmark.h>
#include <spdlog/logger.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/sinks/null_sink.h>

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Every benchmark logs this one message, so the four results differ only in the logger and the
// sink.
constexpr std::string_view kMessage = "request SearchApplicationsRequest sent to SearchExtensionDomain";

// A Tracewell destination that takes every level and drops each line, set against spdlog's null
// sink; passing the pointers to DoNotOptimize keeps the compiler from dropping the work that
// produced the system name and the message.
class Discard final : public Tracewell::LoggerDestination {
public:
    std::string identifier() const override { return "discard"; }
    Tracewell::LogLevel minimumLogLevel() const override { return Tracewell::LogLevel::verbose; }
    void log(Tracewell::AnyLogger const& logger, Tracewell::LogLevel, std::string_view message) override
    {
        benchmark::DoNotOptimize(logger.system().data());
        benchmark::DoNotOptimize(message.data());
    }
};

// Points standard output at /dev/null for the timed loop only, so the
// benchmark's own report still reaches the terminal.
class StdoutToDevNull {
public:
    StdoutToDevNull()
    {
        // Flushing first sends output buffered before the switch to the terminal rather than to
        // /dev/null.
        std::fflush(stdout);
        m_saved = dup(STDOUT_FILENO);
        int const null = open("/dev/null", O_WRONLY);
        // Descriptor 1 now refers to /dev/null, so the opened descriptor is no longer needed and
        // is closed.
        dup2(null, STDOUT_FILENO);
        close(null);
    }
    ~StdoutToDevNull()
    {
        // Flushing before restoring keeps the loop's buffered lines out of the terminal.
        std::fflush(stdout);
        dup2(m_saved, STDOUT_FILENO);
        close(m_saved);
    }

private:
    int m_saved;
};

void TracewellDiscard(benchmark::State& state)
{
    auto logger = Tracewell::Logger::create("IPCCore.search-extension.xpc-client", { std::make_shared<Discard>() });
    for (auto _ : state)
        logger->log(Tracewell::LogLevel::info, kMessage);
}

void SpdlogDiscard(benchmark::State& state)
{
    spdlog::logger logger("IPCCore.search-extension.xpc-client", std::make_shared<spdlog::sinks::null_sink_mt>());
    // Trace matches Discard's verbose minimum, so neither logger filters out the info line.
    logger.set_level(spdlog::level::trace);
    for (auto _ : state)
        logger.info(kMessage);
}

void TracewellConsoleToDevNull(benchmark::State& state)
{
    auto logger = Tracewell::Logger::create("IPCCore.search-extension.xpc-client",
        { std::make_shared<Tracewell::LoggerDestinations::Console>(Tracewell::LogLevel::verbose) });
    // Declared after the logger, so it is destroyed first and standard output is restored as the
    // function returns.
    StdoutToDevNull redirect;
    for (auto _ : state)
        logger->log(Tracewell::LogLevel::info, kMessage);
}

void SpdlogFileToDevNull(benchmark::State& state)
{
    // The same bytes per line as the console: "  [system]: message\n".
    spdlog::logger logger("IPCCore.search-extension.xpc-client",
        std::make_shared<spdlog::sinks::basic_file_sink_mt>("/dev/null"));
    // %n is the logger's name and %v the message; spdlog adds the end of line.
    logger.set_pattern("  [%n]: %v");
    logger.set_level(spdlog::level::trace);
    for (auto _ : state)
        logger.info(kMessage);
}

} // namespace

BENCHMARK(TracewellDiscard);
BENCHMARK(SpdlogDiscard);
BENCHMARK(TracewellConsoleToDevNull);
BENCHMARK(SpdlogFileToDevNull);
