#pragma once

// The baseline of the benchmarks that time the program's road from a
// keystroke: the store service and a search of it as the program makes one.
//
// SearchService: the development store service in a process of its own and
// a client made as the program's shared client, connected at once, so that
// neither side of a comparison pays for the connection.
//
// searchFromMainThread: one search through `client` as the program's main
// thread starts it, in a task of its own whose first steps run on the calling
// thread up to the request's first wait; the caller waits for its end with
// `wait`, which is handed the completion test and runs the caller's queues
// until it holds.
//
//     SearchService service(STORE_SERVICE_PATH, "extension-bench");
//     samples.measure([&] { searchFromMainThread(client, "photo", [&](auto done) { pumpUntil(queue, done); }); });

#include "BrivelExtension/services/SharedIPCClient.h"
#include "contracts/search-extension/SearchApplicationsRequest.h"
#include "tools/store-service/tests/support/StoreServiceProcess.h"

#include "IPCCore/connection/client/IPCClient.h"
#include "IPCCore/connection/tests/support/Waiting.h"
#include "logging/Logger.h"
#include "platform/concurrency/BlockingBridge.h"
#include "platform/concurrency/TaskHandle.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>

struct SearchService {
    SearchService(std::string storeServicePath, const std::string& benchName)
        : process(std::move(storeServicePath), StoreService::testing::StoreServiceProcess::uniqueServiceName(benchName))
    {
        Tracewell::Logger::setModule(Tracewell::Logger::create("bench", {}));
        if (!process.start())
            throw std::runtime_error("the store service did not start: " + process.output());
        client = BrivelExtension::makeSharedIPCClient(process.serviceName());
        platform::concurrency::runBlocking(SearchExtensionInterface::performSearchApplicationsRequest(client, "photo"));
    }
    ~SearchService() { IPCCore::testing::releaseAndWait(client); }

    StoreService::testing::StoreServiceProcess process;
    std::shared_ptr<IPCCore::IPCClient> client;
};

template<class Wait>
void searchFromMainThread(std::shared_ptr<IPCCore::IPCClient> client, std::string query, Wait wait)
{
    std::atomic<bool> done = false;
    platform::concurrency::spawnStartingHere(
        [client = std::move(client), query = std::move(query), &done]() -> platform::concurrency::Task<void> {
            auto applications = co_await SearchExtensionInterface::performSearchApplicationsRequest(client, query);
            benchmark::DoNotOptimize(applications);
            done = true;
        });
    wait([&] { return done.load(); });
}
