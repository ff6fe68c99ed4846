// The search path of the program, each beside a baseline of the same run:
// - `StoreSearchRoundTrip`: one search for "photo" through a client made as
//   the program's shared client, against the store service in another
//   process (sample catalogue, AppStream ranking, 14 rows), against
//   `IPCEchoRoundTrip`, the small echo request of bench/ipc through the same
//   kind of client to a server of this process on a named service. The
//   ratio is what catalogue search, a second process and the reply's coding
//   add to a bare round trip. Latency percentiles, measured inside one task.
// - `DecodeSearchReply`: decoding a reply of 20 `Application` records with
//   the shared decoder, against `RawBoostJSONParse`, Boost.JSON parsing the
//   same text into its document.

#include "bench/ipc/Latency.h"
#include "bench/ipc/RequestRoundTrips.h"
#include "bench/support/RatioReporter.h"
#include "bench/support/RunLength.h"

#include "BrivelExtension/services/SharedIPCClient.h"
#include "contracts/search-extension/SearchApplicationsRequest.h"
#include "tools/store-service/tests/support/StoreServiceProcess.h"

#include "IPCCore/connection/server/IPCServer.h"
#include "IPCCore/connection/tests/support/TestServiceDomain.h"
#include "IPCCore/connection/tests/support/Waiting.h"
#include "IPCCore/model/values/Coders.h"

#include "platform/concurrency/BlockingBridge.h"

#include <benchmark/benchmark.h>
#include <boost/json/parse.hpp>

#include <iostream>
#include <stdexcept>
#include <type_traits>

#include <unistd.h>

using ApplicationManagementInterface::Application;
using ApplicationManagementInterface::ApplicationPlatform;
using platform::concurrency::runBlocking;
using platform::concurrency::Task;
using SearchExtensionInterface::SearchApplicationsRequest;

namespace {

// Round trips of `request` on `client`, measured inside one task as the
// program's searches run; the client is released at the end.
template<typename Request>
void roundTrips(benchmark::State& state, std::shared_ptr<IPCCore::IPCClient> client, Request request)
{
    // A loaded machine must slow the run down, not fail it.
    auto configuration = client->configuration();
    configuration.requestTimeout = 60.0;
    client->setConfiguration(configuration);
    auto first = runBlocking(client->perform(request)); // connects
    if constexpr (std::is_same_v<decltype(first), std::vector<Application>>)
        state.counters["rows"] = static_cast<double>(first.size());
    {
        LatencySamples samples(state);
        measureRequestRoundTrips(state, samples, *client, request);
    }
    if (!IPCCore::testing::releaseAndWait(client))
        state.SkipWithError("the client was still held after the run");
}

void StoreSearchRoundTrip(benchmark::State& state)
{
    try {
        StoreService::testing::StoreServiceProcess service(
            STORE_SERVICE_PATH, StoreService::testing::StoreServiceProcess::uniqueServiceName("bench"));
        if (!service.start())
            throw std::runtime_error("the store service did not start: " + service.output());
        roundTrips(state, BrivelExtension::makeSharedIPCClient(service.serviceName()), SearchApplicationsRequest { "photo" });
    } catch (const std::exception& error) {
        state.SkipWithError(error.what());
    }
}

void IPCEchoRoundTrip(benchmark::State& state)
{
    using namespace IPCCore::testing::service;
    try {
        auto name = "brivel-bench.store-service.echo." + std::to_string(::getpid());
        auto server = IPCCore::IPCServer::create(name, IPCCore::ShouldStart::yes,
            { std::make_shared<TestServiceDomain>() }, Tracewell::Logger::create("bench", {}));
        auto client = IPCCore::IPCClient::create(name, IPCCore::ShouldStart::yes, Tracewell::Logger::create("bench", {}),
            { IPCCore::AnyRequestDomainDescriptor::of<TestServiceDomainDescriptor>() });
        roundTrips(state, std::move(client), EchoRequest { std::string(64, 'x') });
        if (!IPCCore::testing::releaseAndWait(server))
            state.SkipWithError("the server was still held after the run");
    } catch (const std::exception& error) {
        state.SkipWithError(error.what());
    }
}

std::string searchReplyText()
{
    std::vector<Application> applications;
    for (std::int64_t index = 0; index < 20; ++index) {
        applications.emplace_back(platform::foundation::Number(4503599627370000 + index),
            "Photo Editor " + std::to_string(index), "Create images and edit photographs",
            *platform::foundation::URL::fromString(
                "http://127.0.0.1:40123/icons/" + std::to_string(4503599627370000 + index) + ".png"),
            ApplicationPlatform::desktop, std::vector<ApplicationPlatform> { ApplicationPlatform::desktop, ApplicationPlatform::web },
            1234567890123 + index);
    }
    return IPCCore::Coders::xpcEncoder().encodeToString(applications);
}

void DecodeSearchReply(benchmark::State& state)
{
    auto text = searchReplyText();
    for (auto _ : state) {
        auto applications = IPCCore::Coders::xpcDecoder().decode<std::vector<Application>>(text);
        benchmark::DoNotOptimize(applications);
    }
    state.SetItemsProcessed(state.iterations());
}

void RawBoostJSONParse(benchmark::State& state)
{
    auto text = searchReplyText();
    for (auto _ : state) {
        auto document = boost::json::parse(text);
        benchmark::DoNotOptimize(document);
    }
    state.SetItemsProcessed(state.iterations());
}

} // namespace

BENCHMARK(StoreSearchRoundTrip)->UseRealTime()->MinTime(runLength(2.0, 0.05));
BENCHMARK(IPCEchoRoundTrip)->UseRealTime()->MinTime(runLength(2.0, 0.05));
BENCHMARK(DecodeSearchReply);
BENCHMARK(RawBoostJSONParse);

int main(int argc, char** argv)
{
    BenchmarkFolders::enter();
    return runBenchmarksWithRatios(argc, argv, [](const RatioReporter& reporter, std::ostream& out) {
        reporter.printRatio(out, "StoreSearchRoundTrip", "IPCEchoRoundTrip", "p50_us", "us", "");
        // Time per reply: the inverse of the rates.
        reporter.printRatio(out, "RawBoostJSONParse", "DecodeSearchReply", "items_per_second", "replies/s", "<= 2x");
    });
}
