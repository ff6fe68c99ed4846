#pragma once

// searchFromMainThread: one search through `client` as the program's main
// thread starts it, in a task of its own whose first steps run on the calling
// thread up to the request's first wait; the caller waits for its end with
// `wait`, which is handed the completion test and runs the caller's queues
// until it holds. The baseline of the benchmarks that time the program's
// road from a keystroke.
//
//     samples.measure([&] { searchFromMainThread(client, "photo", [&](auto done) { pumpUntil(queue, done); }); });

#include "contracts/search-extension/SearchApplicationsRequest.h"

#include "IPCCore/connection/client/IPCClient.h"
#include "platform/concurrency/TaskHandle.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <memory>
#include <string>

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
