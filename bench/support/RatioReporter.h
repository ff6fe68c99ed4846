#pragma once

// RatioReporter: Google Benchmark's console report, plus the ratios of
// operations to their baselines once everything has run, and the cases that
// reported an error (`SkipWithError`), which make the run fail.
//
//     int main(int argc, char** argv)
//     {
//         BenchmarkFolders::enter();
//         return runBenchmarksWithRatios(argc, argv, [](const RatioReporter& reporter, std::ostream& out) {
//             reporter.printRatio(out, "Operation", "Baseline", "p50_us", "us", "<= 2x");
//         });
//     }

#include "bench/support/BenchmarkFolders.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iostream>
#include <iomanip>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <streambuf>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

// Prints the console report as usual and keeps each run's numbers, so that
// the ratios can be printed once everything has run. With repetitions, the
// median over them is used.
class RatioReporter final : public benchmark::ConsoleReporter {
public:
    using ConsoleReporter::ConsoleReporter;

    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const auto& run : runs) {
            auto key = run.run_name.function_name + (run.run_name.args.empty() ? "" : "/" + run.run_name.args);
            if (run.error_occurred) {
                m_errors.push_back(key + ": " + run.error_message);
                continue;
            }
            if (run.run_type == Run::RT_Iteration) {
                for (const auto& [counter, value] : run.counters)
                    m_values[key][counter].push_back(value.value);
            } else if (run.aggregate_name == "median") {
                // The only report of the repetitions when aggregates alone are asked for.
                for (const auto& [counter, value] : run.counters)
                    m_medians[key][counter] = value.value;
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }

    // Prints "operation / baseline" for `counter`; nothing when either was
    // skipped or not selected.
    void printRatio(std::ostream& out, const std::string& operation, const std::string& baseline,
        const std::string& counter, const std::string& unit, const std::string& target) const
    {
        auto numerator = median(operation, counter);
        auto denominator = median(baseline, counter);
        if (!numerator || !denominator || *denominator == 0)
            return;
        out << std::fixed << std::setprecision(2) << "  " << operation << " / " << baseline << " (" << counter
            << "): " << *numerator << " / " << *denominator << " " << unit << " = " << *numerator / *denominator
            << "x" << (target.empty() ? "" : "  (target " + target + ")") << "\n";
    }

    // "case: message" for each run that reported an error.
    const std::vector<std::string>& errors() const { return m_errors; }

private:
    std::optional<double> median(const std::string& key, const std::string& counter) const
    {
        if (auto run = m_medians.find(key); run != m_medians.end()) {
            if (auto value = run->second.find(counter); value != run->second.end())
                return value->second;
        }
        auto run = m_values.find(key);
        if (run == m_values.end())
            return std::nullopt;
        auto values = run->second.find(counter);
        if (values == run->second.end() || values->second.empty())
            return std::nullopt;
        auto sorted = values->second;
        std::sort(sorted.begin(), sorted.end());
        return sorted[sorted.size() / 2];
    }

    std::map<std::string, std::map<std::string, std::vector<double>>> m_values;
    std::map<std::string, std::map<std::string, double>> m_medians;
    std::vector<std::string> m_errors;
};

// An output buffer that writes to a descriptor it owns. Reopening
// /dev/fd/N instead would open the file anew, truncated and with an offset
// of its own, and write over what the caller's log already holds.
class DescriptorBuffer final : public std::streambuf {
public:
    explicit DescriptorBuffer(int descriptor)
        : m_descriptor(descriptor)
    {
        setp(m_buffer.data(), m_buffer.data() + m_buffer.size());
    }
    ~DescriptorBuffer() override
    {
        sync();
        ::close(m_descriptor);
    }
    DescriptorBuffer(const DescriptorBuffer&) = delete;
    DescriptorBuffer& operator=(const DescriptorBuffer&) = delete;

protected:
    int_type overflow(int_type character) override
    {
        if (sync() != 0)
            return traits_type::eof();
        if (!traits_type::eq_int_type(character, traits_type::eof())) {
            *pptr() = traits_type::to_char_type(character);
            pbump(1);
        }
        return traits_type::not_eof(character);
    }

    int sync() override
    {
        const char* next = pbase();
        int status = 0;
        while (next < pptr()) {
            ssize_t written = ::write(m_descriptor, next, static_cast<std::size_t>(pptr() - next));
            if (written < 0 && errno == EINTR)
                continue;
            if (written <= 0) {
                status = -1;
                break;
            }
            next += written;
        }
        setp(m_buffer.data(), m_buffer.data() + m_buffer.size());
        return status;
    }

private:
    int m_descriptor;
    std::array<char, 4096> m_buffer {};
};

// Runs the benchmarks selected on the command line with a RatioReporter,
// then prints the ratios `printRatios` asks for. The exit code for main: 1
// when a case reported an error (Google Benchmark itself would still end
// with 0), or when the process has not entered its own folders
// (`BenchmarkFolders`). With a log file name, what the code under measure
// writes to standard output (the logging library's console destination)
// goes to that file in the working directory, and the results keep the
// original standard output to themselves.
inline int runBenchmarksWithRatios(int argc, char** argv,
    const std::function<void(const RatioReporter&, std::ostream&)>& printRatios = {}, const char* logFile = nullptr)
{
    if (!BenchmarkFolders::isEntered()) {
        std::cerr << "a benchmark runs in folders of its own: call BenchmarkFolders::enter() first in main\n";
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    RatioReporter reporter(::isatty(STDOUT_FILENO) ? benchmark::ConsoleReporter::OO_ColorTabular
                                                   : benchmark::ConsoleReporter::OO_Tabular);
    std::unique_ptr<DescriptorBuffer> resultsBuffer;
    std::unique_ptr<std::ostream> results;
    std::ostream* out = &std::cout;
    if (logFile) {
        std::fflush(stdout);
        int resultsDescriptor = ::dup(STDOUT_FILENO);
        int logDescriptor = ::open(logFile, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (resultsDescriptor < 0 || logDescriptor < 0 || ::dup2(logDescriptor, STDOUT_FILENO) < 0) {
            std::cerr << "cannot set the log apart: " << std::strerror(errno) << "\n";
            return 1;
        }
        ::close(logDescriptor);
        resultsBuffer = std::make_unique<DescriptorBuffer>(resultsDescriptor);
        results = std::make_unique<std::ostream>(resultsBuffer.get());
        out = results.get();
        reporter.SetOutputStream(out);
    }
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    std::fflush(stdout);
    if (printRatios) {
        *out << "\nRatios (medians over repetitions):\n";
        printRatios(reporter, *out);
    }
    if (logFile)
        *out << "\nWhat the library logged: " << logFile << "\n";
    out->flush();
    if (reporter.errors().empty())
        return 0;
    std::cerr << "\n" << reporter.errors().size() << " case(s) reported an error:\n";
    for (const auto& error : reporter.errors())
        std::cerr << "  " << error << "\n";
    return 1;
}
