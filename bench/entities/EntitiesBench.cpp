// Replicated entities against the IPC layer they are built on, measured in
// one run:
// - `EntityUpdateRoundTrip`: a reference's update, which returns once the
//   serving side has broadcast the change and the own mirror holds it,
//   against `RequestRoundTrip`: an echo request to the same service from the
//   same client (target <= 2x).
// - `EntityPropagation`: one update applied by the serving side and handled
//   by 32 mirrored clients, against `IPCEventFanOut`: one event sent by the
//   same server to 32 subscribed clients, waiting for every handler
//   (target <= 1.5x).
// The server listens on a named service in this process; the clients reach
// it through real sockets.

#include "bench/ipc/Latency.h"
#include "bench/ipc/RequestRoundTrips.h"
#include "bench/support/RatioReporter.h"

#include "distributed-entities/DistributedEntitiesRequestDomain.h"
#include "distributed-entities/DistributedEntityRepository.h"
#include "distributed-entities/tests/support/TestEntity.h"

#include "IPCCore/connection/client/IPCClient.h"
#include "IPCCore/connection/server/IPCServer.h"
#include "IPCCore/connection/tests/support/TestServiceDomain.h"
#include "IPCCore/connection/tests/support/Waiting.h"

#include "logging/Logger.h"
#include "platform/concurrency/BlockingBridge.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

using namespace IPCCore;
using namespace IPCCore::testing::service;
using namespace IPCDistributed;
using IPCDistributed::testing::Board;
using IPCDistributed::testing::BoardKey;
using platform::concurrency::runBlocking;
using platform::concurrency::Task;

namespace {

constexpr int kFanOutClients = 32;

// A named server with the entity and test domains, and clients of it.
struct Service {
    explicit Service(int clientCount)
    {
        static std::atomic<int> counter { 0 };
        auto name = "brivel-bench.entities." + std::to_string(::getpid()) + "." + std::to_string(++counter);
        entities = std::make_shared<DistributedEntitiesRequestDomain>();
        server = IPCServer::create(name, ShouldStart::yes, { entities, std::make_shared<TestServiceDomain>() }, logger());
        for (int index = 0; index < clientCount; ++index) {
            auto client = IPCClient::create(name, ShouldStart::yes, logger(),
                { AnyRequestDomainDescriptor::of<DistributedEntitiesRequestDomainDescriptor>(),
                    AnyRequestDomainDescriptor::of<TestServiceDomainDescriptor>() });
            // A loaded machine must slow the run down, not fail it.
            client->setConfiguration({ .requestTimeout = 60.0, .connectionTimeout = 60.0 });
            clients.push_back(std::move(client));
        }
    }

    ~Service()
    {
        for (auto& client : clients)
            IPCCore::testing::releaseAndWait(client);
        entities.reset();
        IPCCore::testing::releaseAndWait(server);
    }

    static std::shared_ptr<Tracewell::Logger> logger() { return Tracewell::Logger::create("entities-bench", {}); }

    std::shared_ptr<DistributedEntitiesRequestDomain> entities;
    std::shared_ptr<IPCServer> server;
    std::vector<std::shared_ptr<IPCClient>> clients;
};

void RequestRoundTrip(benchmark::State& state)
{
    try {
        Service service(1);
        auto client = service.clients.front();
        // The same client as the entity benchmark, with its mirror in place.
        auto board = runBlocking(distributedReference<BoardKey>(client));
        EchoRequest request { std::string(64, 'x') };
        LatencySamples samples(state);
        measureRequestRoundTrips(state, samples, *client, request);
    } catch (const std::exception& error) {
        state.SkipWithError(error.what());
    }
}

void EntityUpdateRoundTrip(benchmark::State& state)
{
    try {
        Service service(1);
        auto board = runBlocking(distributedReference<BoardKey>(service.clients.front()));
        LatencySamples samples(state);
        std::int64_t count = 0;
        runBlocking([&]() -> Task<void> {
            for (auto _ : state) {
                auto start = LatencySamples::Clock::now();
                co_await board->update(Board::countPath(), ++count);
                samples.record(start);
            }
        });
        if (runBlocking(board->subscript(Board::countPath())) != count)
            throw std::runtime_error("the mirror missed an update");
    } catch (const std::exception& error) {
        state.SkipWithError(error.what());
    }
}

Task<void> countEvent(std::shared_ptr<std::atomic<std::int64_t>> handled, ServiceTestEvent)
{
    // Relaxed: the count is read only after the sends that waited for it.
    handled->fetch_add(1, std::memory_order_relaxed);
    co_return;
}

void IPCEventFanOut(benchmark::State& state)
{
    try {
        Service service(kFanOutClients);
        auto handled = std::make_shared<std::atomic<std::int64_t>>(0);
        std::function<Task<void>(ServiceTestEvent)> handler
            = [handled](ServiceTestEvent event) { return countEvent(handled, std::move(event)); };
        std::vector<SubscriptionToken> tokens;
        for (auto& client : service.clients)
            tokens.push_back(runBlocking(client->addHandler<ServiceTestEvent>(std::nullopt, std::nullopt, handler)));
        bool everyClientSubscribed = IPCCore::testing::waitUntil([&] {
            auto before = handled->load(std::memory_order_relaxed);
            runBlocking(service.server->send(ServiceTestEvent { 0, "warm-up" }, std::nullopt));
            return handled->load(std::memory_order_relaxed) - before == kFanOutClients;
        });
        if (!everyClientSubscribed)
            throw std::runtime_error("not every client subscribed in time");
        LatencySamples samples(state);
        std::int64_t value = 0;
        for (auto _ : state)
            samples.measure([&] { runBlocking(service.server->send(ServiceTestEvent { ++value, "tick" }, std::nullopt)); });
    } catch (const std::exception& error) {
        state.SkipWithError(error.what());
    }
}

void EntityPropagation(benchmark::State& state)
{
    try {
        Service service(kFanOutClients);
        std::vector<std::shared_ptr<DistributedReference<Board>>> boards;
        for (auto& client : service.clients)
            boards.push_back(runBlocking(distributedReference<BoardKey>(client)));
        auto handled = std::make_shared<std::atomic<std::int64_t>>(0);
        for (auto& board : boards)
            runBlocking(board->onEntityChange([handled](const Board&) { handled->fetch_add(1, std::memory_order_relaxed); }));
        // Every client's update subscription is made in a task of its own:
        // measure once one update reaches every mirror.
        std::int64_t count = 0;
        auto update = [&] {
            runBlocking(service.entities->handleUpdateEntity(
                UpdateEntityRequest::make(storageKey<BoardKey>(), Board::countPath(), ++count)));
        };
        bool everyMirrorFollows = IPCCore::testing::waitUntil([&] {
            auto before = handled->load(std::memory_order_relaxed);
            update();
            return handled->load(std::memory_order_relaxed) - before == kFanOutClients;
        });
        if (!everyMirrorFollows)
            throw std::runtime_error("not every mirror follows updates in time");
        LatencySamples samples(state);
        for (auto _ : state)
            samples.measure(update);
    } catch (const std::exception& error) {
        state.SkipWithError(error.what());
    }
}

BENCHMARK(RequestRoundTrip)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(EntityUpdateRoundTrip)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(IPCEventFanOut)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(EntityPropagation)->UseRealTime()->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    BenchmarkFolders::enter();
    IPCDistributed::testing::registerTestEntity();
    return runBenchmarksWithRatios(argc, argv, [](const RatioReporter& reporter, std::ostream& out) {
        reporter.printRatio(out, "EntityUpdateRoundTrip", "RequestRoundTrip", "p50_us", "us", "<= 2x");
        reporter.printRatio(out, "EntityPropagation", "IPCEventFanOut", "p50_us", "us", "<= 1.5x");
    }, "EntitiesBench.log");
}
