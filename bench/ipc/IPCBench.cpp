// The IPC library's request and event paths, each beside a raw baseline in
// the same run:
// - `IPCRoundTrip/namedService` and `IPCRoundTrip/endpoint`: one small echo
//   request and its reply through `IPCClient` to an `IPCServer` of this
//   process, against `RawSocketPingPong`, a blocking 200-byte ping-pong over
//   a Unix socket pair between two threads. Latency percentiles per round
//   trip; the caller blocks as a synchronous caller would.
// - `DBusRoundTrip` (DBusRoundTrip.cpp): the same echo as a D-Bus method
//   call through a private bus daemon.
// - `IPCThroughput/N`: requests with N in flight, against
//   `RawSocketPipelined/N`, which keeps N 200-byte messages in flight on one
//   socket pair.
// - `IPCComputingRequests/N`: N requests of one client, each computing for
//   500 ms before it answers; run in parallel, four take about as long as
//   one (the ratio of /4 to /1).
// - `IPCEventFanOut`: one event sent by the server to 32 subscribed clients,
//   waiting until every handler ran, against `RawSocketFanOut`: 200 bytes
//   to 32 echo threads and their 32 answers.
// The round trips and the ping-pong also report "cpu_us", the process's CPU
// time (all threads) per round trip. With BRIVEL_BENCH_COUNT_ALLOCATIONS set, the round trips also report
// "allocs", the allocations of both sides per round trip (slower while on).
// After the run, main prints the ratios the targets are set on. What the
// library logs (thousands of lines: type registrations, connections) goes to
// IPCBench.log in the working directory, not between the results.

#include "bench/ipc/AllocationCount.h"
#include "bench/ipc/Latency.h"
#include "bench/ipc/RequestRoundTrips.h"
#include "bench/support/RatioReporter.h"
#include "bench/support/RunLength.h"

#include "IPCCore/connection/client/IPCClient.h"
#include "IPCCore/connection/server/IPCServer.h"
#include "IPCCore/connection/requests/RequestDomain.h"
#include "IPCCore/connection/requests/RequestDomainDescriptor.h"
#include "IPCCore/connection/tests/support/TestServiceDomain.h"
#include "IPCCore/connection/tests/support/Waiting.h"
#include "IPCCore/model/values/Coders.h"
#include "IPCCore/model/values/None.h"

#include "logging/Logger.h"
#include "platform/concurrency/BlockingBridge.h"
#include "platform/concurrency/TaskHandle.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <iomanip>
#include <iostream>
#include <cstdlib>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

namespace allocation_count {

const bool enabled = std::getenv("BRIVEL_BENCH_COUNT_ALLOCATIONS") != nullptr;
std::atomic<std::uint64_t> allocations { 0 };

} // namespace allocation_count

// Out of line, as the library's own are: inlined into a new-expression, the
// malloc inside would meet a delete-expression, which GCC reports as a
// mismatched pair.
[[gnu::noinline]] void* operator new(std::size_t size)
{
    if (allocation_count::enabled)
        allocation_count::allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* block = std::malloc(size == 0 ? 1 : size))
        return block;
    throw std::bad_alloc();
}

void* operator new[](std::size_t size) { return ::operator new(size); }

using namespace IPCCore;
using namespace IPCCore::testing::service;
using IPCCore::testing::releaseAndWait;
using platform::concurrency::runBlocking;
using platform::concurrency::spawn;
using platform::concurrency::Task;
using platform::concurrency::TaskHandle;

namespace {

constexpr std::size_t kRawMessageSize = 200;
// Short enough that the envelope, not the text, dominates the frame.
const std::string kEchoText(64, 'x');
constexpr int kFanOutClients = 32;
// Requests per iteration of the throughput benchmarks, whatever the window.
constexpr int kBatch = 512;

std::string uniqueServiceName()
{
    static std::atomic<int> counter { 0 };
    return "brivel-bench.ipc." + std::to_string(::getpid()) + "." + std::to_string(++counter);
}

std::shared_ptr<Tracewell::Logger> silentLogger()
{
    return Tracewell::Logger::create("ipc-bench", {});
}

// Computes, without suspending, for the time it is asked to, then answers.
struct ComputeDomainDescriptor {
    static constexpr std::string_view domainNameString = "ComputeDomain";
    static void registerType(IPCClient&) { }
};

struct ComputeRequest {
    static constexpr std::string_view typeName = "IPCBench.ComputeRequest";
    using DomainDescriptor = ComputeDomainDescriptor;
    using Response = None;
    double seconds = 0;
    static constexpr auto codingFields = std::tuple { codingField("seconds", &ComputeRequest::seconds) };
};

class ComputeDomain final : public RequestDomainBase<ComputeDomain, ComputeDomainDescriptor> {
public:
    static constexpr std::string_view typeName = "IPCBench.ComputeDomain";
    static void registerTypes() { }

    Task<platform::foundation::Data> perform(RequestPayload payload) override
    {
        auto request = Coders::xpcDecoder().decode<ComputeRequest>(payload.data);
        auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(request.seconds);
        std::uint64_t spins = 0;
        while (std::chrono::steady_clock::now() < end)
            benchmark::DoNotOptimize(++spins);
        co_return Coders::xpcEncoder().encode(None::none);
    }
};

std::shared_ptr<IPCServer> makeServer(IPCServer::ConnectionInfo connectionInfo)
{
    return IPCServer::create(std::move(connectionInfo), ShouldStart::yes,
        { std::make_shared<TestServiceDomain>(), std::make_shared<ComputeDomain>() }, silentLogger());
}

std::shared_ptr<IPCClient> makeClient(IPCClient::ConnectionInfo connectionInfo)
{
    auto client = IPCClient::create(std::move(connectionInfo), ShouldStart::yes, silentLogger(),
        { AnyRequestDomainDescriptor::of<TestServiceDomainDescriptor>(),
            AnyRequestDomainDescriptor::of<ComputeDomainDescriptor>() });
    // A loaded machine must slow the run down, not fail it.
    client->setConfiguration({ .requestTimeout = 60.0, .connectionTimeout = 60.0 });
    return client;
}

// Lets go of the clients first (an endpoint client holds its server), then
// the server, and waits until their tasks have let go too: nothing of them
// may still run when the process exits.
void release(benchmark::State& state, std::vector<std::shared_ptr<IPCClient>>& clients, std::shared_ptr<IPCServer>& server)
{
    bool released = true;
    for (auto& client : clients)
        released = releaseAndWait(client) && released;
    clients.clear();
    released = releaseAndWait(server) && released;
    if (!released && !state.error_occurred())
        state.SkipWithError("a client or the server was still held after the run");
}

// Takes the server and the client over, and releases both at the end.
void echoRoundTrips(benchmark::State& state, std::shared_ptr<IPCServer> server, std::shared_ptr<IPCClient> client)
{
    std::vector<std::shared_ptr<IPCClient>> clients { client };
    try {
        EchoRequest request { kEchoText };
        runBlocking(client->perform(request)); // connects
        LatencySamples samples(state);
        AllocationCount allocations(state);
        ProcessCpuTime cpu(state);
        measureRequestRoundTrips(state, samples, *client, request);
    } catch (const std::exception& error) {
        state.SkipWithError(error.what());
    }
    client.reset();
    release(state, clients, server);
}

void IPCRoundTripNamedService(benchmark::State& state)
{
    try {
        auto name = uniqueServiceName();
        auto server = makeServer(IPCServer::ConnectionInfo::machService(name));
        auto client = makeClient(IPCClient::ConnectionInfo::machName(name));
        echoRoundTrips(state, std::move(server), std::move(client));
    } catch (const std::exception& error) {
        state.SkipWithError(error.what());
    }
}

void IPCRoundTripEndpoint(benchmark::State& state)
{
    try {
        auto server = makeServer(IPCServer::ConnectionInfo::local());
        auto client = makeClient(IPCClient::ConnectionInfo::localServer(server));
        echoRoundTrips(state, std::move(server), std::move(client));
    } catch (const std::exception& error) {
        state.SkipWithError(error.what());
    }
}

Task<void> performSequentially(std::shared_ptr<IPCClient> client, int count)
{
    EchoRequest request { kEchoText };
    for (int index = 0; index < count; ++index) {
        auto reply = co_await client->perform(request);
        benchmark::DoNotOptimize(reply);
    }
}

// Runs `measure` with a client connected by name to a server of this
// process, then releases both.
void withNamedServiceClient(
    benchmark::State& state, const std::function<void(const std::shared_ptr<IPCClient>&)>& measure)
{
    auto name = uniqueServiceName();
    std::shared_ptr<IPCServer> server;
    std::vector<std::shared_ptr<IPCClient>> clients;
    try {
        server = makeServer(IPCServer::ConnectionInfo::machService(name));
        auto client = makeClient(IPCClient::ConnectionInfo::machName(name));
        clients.push_back(client);
        runBlocking(client->perform(EchoRequest { kEchoText })); // connects
        measure(client);
    } catch (const std::exception& error) {
        state.SkipWithError(error.what());
    }
    release(state, clients, server);
}

// N workers, each performing its share of the batch one request after the
// other, keep N requests in flight.
void IPCThroughput(benchmark::State& state)
{
    auto inFlight = static_cast<int>(state.range(0));
    withNamedServiceClient(state, [&](const std::shared_ptr<IPCClient>& client) {
        for (auto _ : state) {
            runBlocking([client, inFlight]() -> Task<void> {
                std::vector<TaskHandle<void>> workers;
                for (int worker = 0; worker < inFlight; ++worker)
                    workers.push_back(spawn([client, inFlight] { return performSequentially(client, kBatch / inFlight); }));
                for (auto& worker : workers)
                    co_await worker.value();
            });
        }
        state.SetItemsProcessed(state.iterations() * kBatch);
    });
}

void IPCComputingRequests(benchmark::State& state)
{
    auto count = static_cast<int>(state.range(0));
    withNamedServiceClient(state, [&](const std::shared_ptr<IPCClient>& client) {
        double total = 0;
        for (auto _ : state) {
            auto start = std::chrono::steady_clock::now();
            runBlocking([client, count]() -> Task<void> {
                std::vector<TaskHandle<None>> requests;
                for (int index = 0; index < count; ++index)
                    requests.push_back(spawn([client] { return client->perform(ComputeRequest { 0.5 }); }));
                for (auto& request : requests)
                    co_await request.value();
            });
            total += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        }
        state.counters["batch_ms"] = total / static_cast<double>(state.iterations());
    });
}

Task<void> countEvent(std::shared_ptr<std::atomic<std::int64_t>> handled, ServiceTestEvent)
{
    // Relaxed: the count is read only after the sends that waited for it.
    handled->fetch_add(1, std::memory_order_relaxed);
    co_return;
}

void IPCEventFanOut(benchmark::State& state)
{
    auto name = uniqueServiceName();
    auto handled = std::make_shared<std::atomic<std::int64_t>>(0);
    std::shared_ptr<IPCServer> server;
    std::vector<std::shared_ptr<IPCClient>> clients;
    std::vector<SubscriptionToken> tokens;
    try {
        server = makeServer(IPCServer::ConnectionInfo::machService(name));
        std::function<Task<void>(ServiceTestEvent)> handler
            = [handled](ServiceTestEvent event) { return countEvent(handled, std::move(event)); };
        for (int index = 0; index < kFanOutClients; ++index) {
            clients.push_back(makeClient(IPCClient::ConnectionInfo::machName(name)));
            tokens.push_back(runBlocking(clients.back()->addHandler<ServiceTestEvent>(std::nullopt, std::nullopt, handler)));
        }
        // Subscriptions reach the server with each client's connection;
        // start measuring once one event reaches every client.
        bool everyClientSubscribed = IPCCore::testing::waitUntil([&] {
            auto before = handled->load(std::memory_order_relaxed);
            runBlocking(server->send(ServiceTestEvent { 0, "warm-up" }, std::nullopt));
            return handled->load(std::memory_order_relaxed) - before == kFanOutClients;
        });
        if (!everyClientSubscribed)
            throw std::runtime_error("not every client subscribed in time");

        auto before = handled->load(std::memory_order_relaxed);
        LatencySamples samples(state);
        std::int64_t value = 0;
        for (auto _ : state)
            samples.measure([&] { runBlocking(server->send(ServiceTestEvent { ++value, "tick" }, std::nullopt)); });
        if (handled->load(std::memory_order_relaxed) - before != state.iterations() * kFanOutClients)
            throw std::runtime_error("a sent event was not handled by every client");
    } catch (const std::exception& error) {
        state.SkipWithError(error.what());
    }
    tokens.clear();
    release(state, clients, server);
}

// A thread that answers every 200-byte message on its end of a Unix socket
// pair with 200 bytes, until the other end shuts down.
class EchoPeer {
public:
    EchoPeer()
    {
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, m_pair) != 0)
            throw std::system_error(errno, std::generic_category(), "socketpair");
        m_thread = std::thread([socket = m_pair[1]] {
            std::uint8_t request[kRawMessageSize];
            std::uint8_t reply[kRawMessageSize] = {};
            while (transfer(socket, request, true) && transfer(socket, reply, false)) { }
        });
    }
    ~EchoPeer()
    {
        ::shutdown(m_pair[0], SHUT_RDWR);
        m_thread.join();
        ::close(m_pair[0]);
        ::close(m_pair[1]);
    }
    EchoPeer(const EchoPeer&) = delete;
    EchoPeer& operator=(const EchoPeer&) = delete;

    bool send(std::uint8_t* bytes) { return transfer(m_pair[0], bytes, false); }
    bool receive(std::uint8_t* bytes) { return transfer(m_pair[0], bytes, true); }

private:
    static bool transfer(int socket, std::uint8_t* bytes, bool reading)
    {
        std::size_t done = 0;
        while (done < kRawMessageSize) {
            auto n = reading ? ::read(socket, bytes + done, kRawMessageSize - done)
                             : ::write(socket, bytes + done, kRawMessageSize - done);
            if (n <= 0)
                return false;
            done += static_cast<std::size_t>(n);
        }
        return true;
    }

    int m_pair[2] = { -1, -1 };
    std::thread m_thread;
};

void RawSocketPingPong(benchmark::State& state)
{
    EchoPeer peer;
    std::uint8_t request[kRawMessageSize] = {};
    std::uint8_t reply[kRawMessageSize];
    LatencySamples samples(state);
    ProcessCpuTime cpu(state);
    for (auto _ : state) {
        samples.measure([&] {
            peer.send(request);
            peer.receive(reply);
        });
        benchmark::DoNotOptimize(reply);
    }
}

// A sliding window of N messages: one more goes out as each answer comes
// back. 64 messages fit in the socket's buffer, so neither side blocks the
// other for good.
void RawSocketPipelined(benchmark::State& state)
{
    auto inFlight = static_cast<int>(state.range(0));
    EchoPeer peer;
    std::uint8_t request[kRawMessageSize] = {};
    std::uint8_t reply[kRawMessageSize];
    for (auto _ : state) {
        int sent = 0;
        for (; sent < inFlight; ++sent)
            peer.send(request);
        for (int received = 0; received < kBatch; ++received) {
            peer.receive(reply);
            if (sent < kBatch) {
                peer.send(request);
                ++sent;
            }
        }
        benchmark::DoNotOptimize(reply);
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}

void RawSocketFanOut(benchmark::State& state)
{
    std::vector<std::unique_ptr<EchoPeer>> peers;
    for (int index = 0; index < kFanOutClients; ++index)
        peers.push_back(std::make_unique<EchoPeer>());
    std::uint8_t request[kRawMessageSize] = {};
    std::uint8_t reply[kRawMessageSize];
    LatencySamples samples(state);
    for (auto _ : state) {
        samples.measure([&] {
            for (auto& peer : peers)
                peer->send(request);
            for (auto& peer : peers)
                peer->receive(reply);
        });
        benchmark::DoNotOptimize(reply);
    }
}

} // namespace

BENCHMARK(RawSocketPingPong)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(IPCRoundTripNamedService)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(IPCRoundTripEndpoint)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(RawSocketPipelined)->Arg(1)->Arg(8)->Arg(64)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(IPCThroughput)->Arg(1)->Arg(8)->Arg(64)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(IPCComputingRequests)->Arg(1)->Arg(4)->Iterations(runLength(3, 1))->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(RawSocketFanOut)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(IPCEventFanOut)->UseRealTime()->Unit(benchmark::kMicrosecond);

namespace {

} // namespace

int main(int argc, char** argv)
{
    BenchmarkFolders::enter();
    return runBenchmarksWithRatios(argc, argv, [](const RatioReporter& reporter, std::ostream& out) {
        reporter.printRatio(out, "IPCRoundTripNamedService", "RawSocketPingPong", "p50_us", "us", "<= 2x");
        reporter.printRatio(out, "IPCRoundTripEndpoint", "RawSocketPingPong", "p50_us", "us", "<= 4x");
        reporter.printRatio(out, "DBusRoundTrip", "IPCRoundTripNamedService", "p50_us", "us", ">= 2x");
        reporter.printRatio(out, "DBusRoundTrip", "IPCRoundTripEndpoint", "p50_us", "us", ">= 2x");
        for (const char* window : { "1", "8", "64" })
            reporter.printRatio(out, std::string("RawSocketPipelined/") + window, std::string("IPCThroughput/") + window,
                "items_per_second", "items/s", "");
        reporter.printRatio(out, "IPCEventFanOut", "RawSocketFanOut", "p50_us", "us", "");
        reporter.printRatio(out, "IPCComputingRequests/4", "IPCComputingRequests/1", "batch_ms", "ms", "about 1x");
    }, "IPCBench.log");
}
