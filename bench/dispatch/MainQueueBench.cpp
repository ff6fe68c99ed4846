// A block posted from another thread to the Qt main queue, which signals
// the poster back, beside the same round trip through
// QMetaObject::invokeMethod with a queued connection. The main thread runs
// the Qt event loop; the benchmarks run on a second thread.

#include "bench/support/RatioReporter.h"

#include "platform/dispatch/qt/QtMainQueue.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <semaphore>
#include <thread>
#include <vector>

namespace {

// A round trip is mostly two thread wake-ups, whose cost swings with the
// machine's load; the fastest repetition shows the queue's own cost best.
double fastest(const std::vector<double>& times)
{
    return *std::min_element(times.begin(), times.end());
}

platform::dispatch::QtMainQueue* g_queue = nullptr;
QObject* g_receiver = nullptr;

void QtMainQueueRoundTrip(benchmark::State& state)
{
    std::binary_semaphore back(0);
    for (auto _ : state) {
        g_queue->async([&back] { back.release(); });
        back.acquire();
    }
}
BENCHMARK(QtMainQueueRoundTrip)->UseRealTime()->ComputeStatistics("min", fastest);

void InvokeMethodRoundTrip(benchmark::State& state)
{
    std::binary_semaphore back(0);
    for (auto _ : state) {
        QMetaObject::invokeMethod(g_receiver, [&back] { back.release(); }, Qt::QueuedConnection);
        back.acquire();
    }
}
BENCHMARK(InvokeMethodRoundTrip)->UseRealTime()->ComputeStatistics("min", fastest);

} // namespace

int main(int argc, char** argv)
{
    BenchmarkFolders::enter();
    QCoreApplication application(argc, argv);
    platform::dispatch::QtMainQueue queue;
    QObject receiver;
    g_queue = &queue;
    g_receiver = &receiver;

    int status = 1;
    std::thread runner([&] {
        status = runBenchmarksWithRatios(argc, argv);
        queue.async([] { QCoreApplication::quit(); });
    });
    application.exec();
    runner.join();
    return status;
}
