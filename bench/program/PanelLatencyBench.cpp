// The program from keystroke to panel, against a bare search, both in one
// run against the same store service process (sample catalogue), on Qt's
// offscreen platform with a screen that shows all the panel's rows
// (`useOffscreenScreen`):
// - `ValueChangeToPaintedPanel`: the program's start-up path (the delegate,
//   its manager, controller, view models and panel window) on the in-memory
//   desktop; from a value change of Chrome's omnibox to the visible panel
//   painted with the new rows and their icons. Queries alternate between
//   "photo" and "image", so each change shows other rows; their icons are
//   in the memory cache after the first round, as while a user types. The
//   throttle's waiting is excluded (virtual time passes between changes).
// - `BareSearchRoundTrip`: one of the same searches through the same kind
//   of client, started from the main thread in a task, the main thread
//   waiting for its end the same way.
// Both wait by running the manual main queue and Qt's events, yielding in
// between. The module logger has no destinations: the program's log lines
// go to files and the journal, which is not what is measured. What the IPC
// library logs goes to PanelLatencyBench.log in the working directory.

#include "bench/ipc/Latency.h"
#include "bench/support/RatioReporter.h"
#include "bench/support/RunLength.h"
#include "bench/extension/SearchFromMainThread.h"

#include "bench/program/ProgramOnChrome.h"

#include "BrivelExtension/services/SharedIPCClient.h"

#include "IPCCore/connection/tests/support/Waiting.h"
#include "platform/concurrency/BlockingBridge.h"

#include <QApplication>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace BrivelExtension;
using namespace std::chrono_literals;
using ProgramBench::ProgramOnChrome;
using ProgramBench::pumpUntil;

namespace {

// Qt's offscreen platform writes to standard error, at every resize of the
// panel, that it cannot set masks or size hints, which a display does at no
// such cost; the demo silences the same lines.
void quietOffscreenLimits(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (message.startsWith("This plugin does not support"))
        return;
    std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, message)));
}

const char* const kQueries[] = { "photo", "image" };

double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
    return values[values.size() / 2];
}

void ValueChangeToPaintedPanel(benchmark::State& state)
{
    try {
        SearchService service(STORE_SERVICE_PATH, "panel-latency-bench");
        platform::dispatch::ManualMainQueue queue;
        ProgramOnChrome program(queue, service.client);
        program.launchChrome();
        queue.runUntilIdle();
        // The first round loads every icon into the memory cache.
        for (const char* query : kQueries) {
            queue.advance(1s);
            program.showAndPaint(queue, query);
        }
        std::size_t round = 0;
        std::vector<double> showAction, rowsSet, iconsLoaded;
        {
            LatencySamples samples(state);
            for (auto _ : state) {
                queue.advance(1s);
                queue.runUntilIdle();
                const std::string query = kQueries[round++ % 2];
                auto start = LatencySamples::Clock::now();
                auto stages = program.showAndPaint(queue, query);
                samples.record(start);
                showAction.push_back(std::chrono::duration<double, std::micro>(stages.showAction).count());
                rowsSet.push_back(std::chrono::duration<double, std::micro>(stages.rowsSet).count());
                iconsLoaded.push_back(std::chrono::duration<double, std::micro>(stages.iconsLoaded).count());
            }
        }
        // Where the time goes: medians of the manager's show action (search
        // done, outcome back on the main queue), of the first sight of the new
        // rows in the view models (the views rebuilt) and of their icons in
        // place.
        state.counters["show_p50_us"] = median(showAction);
        state.counters["rows_set_p50_us"] = median(rowsSet);
        state.counters["icons_p50_us"] = median(iconsLoaded);
    } catch (const std::exception& error) {
        state.SkipWithError(error.what());
    }
}

void BareSearchRoundTrip(benchmark::State& state)
{
    try {
        SearchService service(STORE_SERVICE_PATH, "panel-latency-bench");
        platform::dispatch::ManualMainQueue queue;
        LatencySamples samples(state);
        std::size_t round = 0;
        for (auto _ : state) {
            const std::string query = kQueries[round++ % 2];
            samples.measure([&] {
                searchFromMainThread(service.client, query, [&](auto done) {
                    pumpUntil(queue, done, [] { return std::string("the search did not end"); });
                });
            });
        }
    } catch (const std::exception& error) {
        state.SkipWithError(error.what());
    }
}

} // namespace

BENCHMARK(ValueChangeToPaintedPanel)->UseRealTime()->MinTime(runLength(2.0, 0.05));
BENCHMARK(BareSearchRoundTrip)->UseRealTime()->MinTime(runLength(2.0, 0.05));

int main(int argc, char** argv)
{
    BenchmarkFolders::enter();
    ProgramBench::useOffscreenScreen();
    QApplication application(argc, argv);
    qInstallMessageHandler(quietOffscreenLimits);
    return runBenchmarksWithRatios(argc, argv, [](const RatioReporter& reporter, std::ostream& out) {
        reporter.printRatio(out, "ValueChangeToPaintedPanel", "BareSearchRoundTrip", "p50_us", "us", "<= 1.5x");
    }, "PanelLatencyBench.log");
}
