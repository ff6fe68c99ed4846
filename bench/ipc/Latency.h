#pragma once

// LatencySamples: the wall time of every operation of one benchmark run,
// reported as percentiles ("p50_us", "p99_us", in microseconds). The mean
// that Google Benchmark reports hides how skewed round trips are on a busy
// machine; the median is what the targets are set on.
//
//     LatencySamples samples(state);
//     for (auto _ : state)
//         samples.measure([&] { roundTrip(); });
//     // counters are set when `samples` goes out of scope

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <sys/resource.h>
#include <vector>

class LatencySamples {
public:
    explicit LatencySamples(benchmark::State& state)
        : m_state(state)
    {
        m_samples.reserve(static_cast<std::size_t>(std::min<benchmark::IterationCount>(state.max_iterations, 1 << 20)));
    }
    ~LatencySamples() { report(); }
    LatencySamples(const LatencySamples&) = delete;
    LatencySamples& operator=(const LatencySamples&) = delete;

    using Clock = std::chrono::steady_clock;

    template<class Operation>
    void measure(Operation&& operation)
    {
        auto start = Clock::now();
        operation();
        record(start);
    }

    // For an operation that cannot be wrapped in a call, such as one awaited
    // inside a task: `record(start)` once it is over.
    void record(Clock::time_point start)
    {
        m_samples.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }

private:

    void report()
    {
        if (m_samples.empty())
            return;
        m_state.counters["p50_us"] = percentile(0.50);
        m_state.counters["p99_us"] = percentile(0.99);
    }

    double percentile(double fraction)
    {
        auto index = static_cast<std::size_t>(fraction * static_cast<double>(m_samples.size() - 1));
        std::nth_element(m_samples.begin(), m_samples.begin() + static_cast<std::ptrdiff_t>(index), m_samples.end());
        return m_samples[index];
    }

    benchmark::State& m_state;
    std::vector<double> m_samples;
};

// ProcessCpuTime: the CPU time of the whole process (every thread, user and
// system) per iteration, reported as "cpu_us". Beside the latency it tells
// work from waiting: a round trip that costs little CPU but takes long waits
// for thread wake-ups.
class ProcessCpuTime {
public:
    explicit ProcessCpuTime(benchmark::State& state)
        : m_state(state)
        , m_start(now())
    {
    }
    ~ProcessCpuTime()
    {
        if (m_state.iterations() > 0)
            m_state.counters["cpu_us"] = (now() - m_start) / static_cast<double>(m_state.iterations());
    }
    ProcessCpuTime(const ProcessCpuTime&) = delete;
    ProcessCpuTime& operator=(const ProcessCpuTime&) = delete;

private:
    static double now()
    {
        rusage usage {};
        ::getrusage(RUSAGE_SELF, &usage);
        auto micros = [](const timeval& time) { return static_cast<double>(time.tv_sec) * 1e6 + static_cast<double>(time.tv_usec); };
        return micros(usage.ru_utime) + micros(usage.ru_stime);
    }

    benchmark::State& m_state;
    double m_start;
};
