// What a server holds for the event deliveries waiting for a client that
// does not keep up, against the bare envelope each of them carries.
//
// Each case runs the test publisher (IPCCore/connection/tests/support/
// IPCTestPublisher.cpp), which sends a stream of events of a given size and
// rate to two subscriber processes (IPCTestSubscriber.cpp): one keeps up,
// the other does not, until the server gives up on it (EventDeliveryLimits):
// - `Stopped/<text bytes>/<events a second>`: stopped with SIGSTOP, as a
//   process under a debugger is;
// - `Lagging/...`: let run 20 ms out of every 200, so that it still answers
//   but falls further behind with every cycle;
// - `StoppedWithCompletion/...`: stopped, while the server awaits each send
//   in a task of its own (`IPCServer::send` with a completion) instead of
//   sending and forgetting.
// Each reports the deliveries that waited for the client when the server
// gave up on it (`waiting`, from the server's log line), the server's peak
// over its steady state before the stall, in MB: its heap's blocks in use
// (`heap_MB`, the publisher's own figure every 20 ms) and its resident
// memory (`rss_MB`, the kernel's high-water mark), and the heap per waiting
// delivery (`bytes_per_event`). `Envelope/<text bytes>` reports the bytes of
// one such event's envelope as its `bytes_per_event`: the baseline, so the
// ratio is how many times its envelope a waiting delivery costs the server.
// A case fails when the server never gives up on the client that does not
// keep up, or, but in a brief run, gives up on the one that does.

#include "bench/support/RatioReporter.h"
#include "bench/support/RunLength.h"

#include "IPCCore/connection/events/EventPayload.h"
#include "IPCCore/connection/tests/support/ServiceNames.h"
#include "IPCCore/connection/tests/support/TestServiceDomain.h"

#include "platform/testing/ChildProcess.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <fstream>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace {

using platform::testing::ChildProcess;
using namespace std::chrono_literals;

constexpr double kMB = 1e6;

enum class Stall { stopped, lagging };

// One figure of the publisher's status file ("VmRSS", "VmHWM"), in bytes.
std::size_t statusBytes(pid_t pid, const std::string& field)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind(field + ":", 0) == 0)
            return std::stoull(line.substr(field.size() + 1)) * 1024;
    }
    return 0;
}

// Makes the resident high-water mark start again from the resident memory.
void resetResidentPeak(pid_t pid)
{
    std::ofstream("/proc/" + std::to_string(pid) + "/clear_refs") << "5";
}

// The publisher's last heap figure ("allocated N").
std::size_t heapBytes(const ChildProcess& publisher)
{
    const std::string mark = "\nallocated ";
    auto output = publisher.output();
    auto at = output.rfind(mark);
    return at == std::string::npos ? 0 : std::stoull(output.substr(at + mark.size()));
}

// The server's give-up line for `pid`: the deliveries that waited then.
std::optional<std::size_t> waitingAtGiveUp(const ChildProcess& publisher, pid_t pid)
{
    std::regex line("closing the connection of PID:" + std::to_string(pid) + ": ([0-9]+) events");
    std::smatch match;
    auto output = publisher.output();
    if (!std::regex_search(output, match, line))
        return std::nullopt;
    return std::stoull(match[1]);
}

// The largest event value a subscriber has reported ("handled N, latest V").
std::int64_t latestEventOf(const ChildProcess& subscriber)
{
    const std::string mark = ", latest ";
    auto output = subscriber.output();
    auto at = output.rfind(mark);
    return at == std::string::npos ? -1 : std::stoll(output.substr(at + mark.size()));
}

void runStall(benchmark::State& state, Stall stall, bool withCompletion)
{
    const auto textBytes = static_cast<std::size_t>(state.range(0));
    const auto eventsPerSecond = state.range(1);
    const auto steadyFor = runLength(1000ms, 300ms);
    for (auto _ : state) {
        auto serviceName = IPCCore::testing::uniqueServiceName("backlog");
        std::vector<std::string> arguments { IPC_TEST_PUBLISHER_PATH, serviceName, std::to_string(eventsPerSecond),
            std::to_string(textBytes) };
        if (withCompletion)
            arguments.push_back("--with-completion");
        auto publisher = ChildProcess::start(arguments);
        if (!publisher->waitForLine("ready")) {
            state.SkipWithError(("the publisher did not start: " + publisher->errorOutput()).c_str());
            return;
        }
        auto healthy = ChildProcess::start({ IPC_TEST_SUBSCRIBER_PATH, serviceName });
        auto victim = ChildProcess::start({ IPC_TEST_SUBSCRIBER_PATH, serviceName });
        if (!healthy->waitForLine("subscribed") || !victim->waitForLine("subscribed")) {
            state.SkipWithError("a subscriber did not subscribe");
            return;
        }

        // The steady state: both subscribers keep up.
        auto firstSeen = latestEventOf(*victim);
        for (auto deadline = std::chrono::steady_clock::now() + ChildProcess::kDeadline;
             latestEventOf(*victim) < firstSeen + eventsPerSecond * steadyFor.count() / 1000;) {
            if (std::chrono::steady_clock::now() > deadline) {
                state.SkipWithError("the subscribers did not get the stream");
                return;
            }
            std::this_thread::sleep_for(10ms);
        }
        std::size_t baseHeap = 0;
        for (auto end = std::chrono::steady_clock::now() + 500ms; std::chrono::steady_clock::now() < end;) {
            baseHeap = std::max(baseHeap, heapBytes(*publisher));
            std::this_thread::sleep_for(20ms);
        }
        auto baseResident = statusBytes(publisher->pid(), "VmRSS");
        resetResidentPeak(publisher->pid());

        std::atomic<bool> lagging { stall == Stall::lagging };
        std::thread cycle;
        if (lagging) {
            cycle = std::thread([&] {
                while (lagging.load()) {
                    victim->signal(SIGSTOP);
                    std::this_thread::sleep_for(180ms);
                    victim->signal(SIGCONT);
                    std::this_thread::sleep_for(20ms);
                }
            });
        } else {
            victim->signal(SIGSTOP);
        }

        std::size_t peakHeap = baseHeap;
        std::optional<std::size_t> waiting;
        auto deadline = std::chrono::steady_clock::now() + ChildProcess::kDeadline;
        while (!waiting && std::chrono::steady_clock::now() < deadline) {
            peakHeap = std::max(peakHeap, heapBytes(*publisher));
            waiting = waitingAtGiveUp(*publisher, victim->pid());
            std::this_thread::sleep_for(5ms);
        }
        // What was sent meanwhile is refused at once: the peak is reached by now.
        for (auto end = std::chrono::steady_clock::now() + 300ms; std::chrono::steady_clock::now() < end;) {
            peakHeap = std::max(peakHeap, heapBytes(*publisher));
            std::this_thread::sleep_for(20ms);
        }
        auto peakResident = statusBytes(publisher->pid(), "VmHWM");
        lagging = false;
        if (cycle.joinable())
            cycle.join();
        victim->signal(SIGCONT);

        if (!waiting) {
            state.SkipWithError("the server never gave up on the subscriber that fell behind");
            return;
        }
        // A brief run only shows that the case still runs, on machines that
        // may be too busy for a subscriber to keep up.
        if (waitingAtGiveUp(*publisher, healthy->pid()) && !isBriefRun()) {
            state.SkipWithError("the server gave up on the subscriber that kept up: the machine is too busy");
            return;
        }
        state.counters["waiting"] = static_cast<double>(*waiting);
        state.counters["heap_MB"] = static_cast<double>(peakHeap - baseHeap) / kMB;
        state.counters["rss_MB"] = static_cast<double>(peakResident - std::min(peakResident, baseResident)) / kMB;
        state.counters["base_rss_MB"] = static_cast<double>(baseResident) / kMB;
        state.counters["bytes_per_event"] = static_cast<double>(peakHeap - baseHeap) / static_cast<double>(*waiting);
    }
}

void Envelope(benchmark::State& state)
{
    IPCCore::testing::service::ServiceTestEvent event { 1'000'000, std::string(static_cast<std::size_t>(state.range(0)), 'x') };
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto envelope = IPCCore::EventPayload::make(event, std::nullopt, IPCCore::EventHandlingScenario::fireAndForget)
                            .encode();
        bytes = envelope.size();
        benchmark::DoNotOptimize(envelope);
    }
    state.counters["bytes_per_event"] = static_cast<double>(bytes);
}

void Stopped(benchmark::State& state) { runStall(state, Stall::stopped, false); }
void Lagging(benchmark::State& state) { runStall(state, Stall::lagging, false); }
void StoppedWithCompletion(benchmark::State& state) { runStall(state, Stall::stopped, true); }

// Small events at the rate of the stall first seen; large ones at a rate a
// subscriber that keeps up still takes in.
BENCHMARK(Envelope)->Arg(16)->Arg(65536);
BENCHMARK(Stopped)->Args({ 16, 10'000 })->Args({ 65536, 1'000 })->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(Lagging)->Args({ 16, 10'000 })->Args({ 65536, 1'000 })->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(StoppedWithCompletion)->Args({ 16, 10'000 })->Iterations(1)->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char** argv)
{
    BenchmarkFolders::enter();
    return runBenchmarksWithRatios(argc, argv, [](const RatioReporter& reporter, std::ostream& out) {
        for (const char* stall : { "Stopped", "Lagging" }) {
            reporter.printRatio(out, std::string(stall) + "/16/10000", "Envelope/16", "bytes_per_event", "B", "");
            reporter.printRatio(out, std::string(stall) + "/65536/1000", "Envelope/65536", "bytes_per_event", "B", "");
        }
        reporter.printRatio(out, "StoppedWithCompletion/16/10000", "Envelope/16", "bytes_per_event", "B", "");
    });
}
