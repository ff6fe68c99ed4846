#pragma once

// AllocationCount: how many times `operator new` ran in the whole process,
// when counting is on. IPCBench replaces the global `operator new` with one
// that counts while the environment variable BRIVEL_BENCH_COUNT_ALLOCATIONS
// is set; a round-trip benchmark then reports "allocs" per operation (both
// sides of the connection, as client and server share the process). Off by
// default: one counter shared by every thread would slow the very round
// trips it counts.
//
//     AllocationCount count(state);
//     for (auto _ : state)
//         roundTrip();
//     // "allocs" per iteration is set when `count` goes out of scope

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>

namespace allocation_count {

// Defined beside the replacement `operator new` (IPCBench.cpp).
extern const bool enabled;
extern std::atomic<std::uint64_t> allocations;

} // namespace allocation_count

class AllocationCount {
public:
    explicit AllocationCount(benchmark::State& state)
        : m_state(state)
        , m_start(allocation_count::allocations.load(std::memory_order_relaxed))
    {
    }
    ~AllocationCount()
    {
        if (!allocation_count::enabled || m_state.iterations() == 0)
            return;
        auto counted = allocation_count::allocations.load(std::memory_order_relaxed) - m_start;
        m_state.counters["allocs"] = static_cast<double>(counted) / static_cast<double>(m_state.iterations());
    }
    AllocationCount(const AllocationCount&) = delete;
    AllocationCount& operator=(const AllocationCount&) = delete;

private:
    benchmark::State& m_state;
    std::uint64_t m_start;
};
