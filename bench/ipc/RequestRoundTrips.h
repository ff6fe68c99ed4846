#pragma once

// measureRequestRoundTrips: `client->perform(request)` once per benchmark
// iteration, each timed into `samples`. Measured inside one task, as the
// program's client calls: a blocking caller would add its own two thread
// hand-offs per request.

#include "bench/ipc/Latency.h"

#include "IPCCore/connection/client/IPCClient.h"
#include "platform/concurrency/BlockingBridge.h"

#include <benchmark/benchmark.h>

template<class Request>
void measureRequestRoundTrips(
    benchmark::State& state, LatencySamples& samples, IPCCore::IPCClient& client, const Request& request)
{
    platform::concurrency::runBlocking([&]() -> platform::concurrency::Task<void> {
        for (auto _ : state) {
            auto start = LatencySamples::Clock::now();
            auto reply = co_await client.perform(request);
            samples.record(start);
            benchmark::DoNotOptimize(reply);
        }
    });
}
