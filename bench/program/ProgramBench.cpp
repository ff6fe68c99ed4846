// The program's standing cost beside an empty Qt widgets application with
// one hidden frameless window, each measured in a child process of its own:
// - `Resident/*`: resident memory (VmRSS) after start-up, and for the
//   program after 100 and 1,000 searches of the store service process
//   (sample catalogue) shown in the panel, and after 1,000 once the field
//   was emptied and the panel has been hidden for 6 s;
// - `IdleCPU/*`: CPU time used over an idle period after start-up; the
//   period is BRIVEL_BENCH_IDLE_SECONDS (default 5; 60 for the full figure).
// The program runs its start-up on the in-memory desktop (ProgramOnChrome),
// on Qt's offscreen platform with a screen that shows all the panel's rows;
// it idles with no host in front, as on a desktop where the user is not
// searching, and searches by typing in Chrome's omnibox, each result shown
// in the panel with its icons (six queries in turn, so every search is
// answered by the service and every show changes the rows).

#include "bench/support/RatioReporter.h"
#include "bench/support/RunLength.h"

#include "bench/program/ProgramOnChrome.h"

#include "BrivelExtension/services/SharedIPCClient.h"
#include "tools/store-service/tests/support/StoreServiceProcess.h"

#include "platform/testing/ChildProcess.h"

#include "platform/dispatch/qt/QtMainQueue.h"

#include "frameworks/BrivelInterface/QVXFullSizeContentWindow.h"

#include <QApplication>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>

#include <sys/resource.h>
#include <unistd.h>

namespace {

std::string g_self;
std::string g_serviceName;

long residentKiB()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::strtol(line.c_str() + 6, nullptr, 10);
    return -1;
}

double cpuSeconds()
{
    rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

int idleSeconds()
{
    const int standard = runLength(5, 1);
    const char* text = std::getenv("BRIVEL_BENCH_IDLE_SECONDS");
    int seconds = text ? std::atoi(text) : standard;
    return seconds > 0 ? seconds : standard;
}

// Runs the Qt loop for `seconds` and prints the CPU time it used.
void idle(int seconds)
{
    const double before = cpuSeconds();
    QTimer::singleShot(seconds * 1000, [] { QApplication::quit(); });
    QApplication::exec();
    std::printf("result: %f\n", cpuSeconds() - before);
}

// A child: what it measures, one "result: N" line on standard output. Its
// environment comes from the parent: its folders, Qt's offscreen platform.
int child(const std::string& what, int searches)
{
    int argc = 1;
    char name[] = "ProgramBench";
    char* argv[] = { name, nullptr };
    QApplication application(argc, argv);

    if (what == "empty") {
        BrivelInterface::QVXFullSizeContentWindow window(QRect(), BrivelInterface::WindowStyleMask::fullSizeContentView,
            BrivelInterface::BackingStoreType::buffered, BrivelInterface::DeferCreation::yes);
        window.hide();
        QApplication::processEvents();
        if (searches < 0)
            idle(idleSeconds());
        else
            std::printf("result: %ld\n", residentKiB());
        return 0;
    }

    auto client = BrivelExtension::makeSharedIPCClient(g_serviceName);
    if (searches < 0) {
        // Idle: the program's own timers on the real main queue.
        platform::dispatch::QtMainQueue queue;
        ProgramBench::ProgramOnChrome program(queue, client);
        QApplication::processEvents();
        idle(idleSeconds());
        return 0;
    }
    // Each search is typed into Chrome's omnibox and shown in the panel
    // with its icons; virtual time lets the throttle pass between them.
    static const char* const queries[] = { "photo", "music", "maps", "terminal", "chess", "video" };
    platform::dispatch::ManualMainQueue queue;
    ProgramBench::ProgramOnChrome program(queue, client);
    program.launchChrome();
    for (int index = 0; index < searches; ++index) {
        queue.advance(std::chrono::seconds(1));
        program.showAndPaint(queue, queries[index % 6]);
    }
    if (what == "program-hidden") {
        // The user stops: the field empties, the panel hides, and the
        // program has a few idle seconds.
        queue.advance(std::chrono::seconds(1));
        program.clearAndHide(queue);
        QTimer::singleShot(runLength(6000, 500), [] { QApplication::quit(); });
        QApplication::exec();
    }
    queue.runUntilIdle();
    QApplication::processEvents();
    std::printf("result: %ld\n", residentKiB());
    return 0;
}

double runChild(const std::string& what, int searches)
{
    auto child = platform::testing::ChildProcess::start(
        { g_self, "--child", what, std::to_string(searches), g_serviceName });
    double value = -1;
    // The child's loggers write to standard output too. It runs for seconds:
    // the deadline only keeps a broken child from holding the run.
    while (auto line = child->readLine(std::chrono::minutes(5))) {
        if (line->starts_with("result: "))
            value = std::strtod(line->c_str() + 8, nullptr);
    }
    if (value < 0)
        std::cerr << child->errorOutput();
    return value;
}

void Resident(benchmark::State& state, const char* what, int searches)
{
    double kib = 0;
    for (auto _ : state)
        kib = runChild(what, searches);
    if (kib < 0)
        state.SkipWithError("the child did not report");
    state.counters["rss_kib"] = kib;
}
BENCHMARK_CAPTURE(Resident, EmptyQtApplication, "empty", 0)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Resident, ProgramStarted, "program", 0)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Resident, ProgramAfter100Searches, "program", runLength(100, 6))
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Resident, ProgramAfter1000Searches, "program", runLength(1000, 12))
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Resident, ProgramAfter1000SearchesThenHidden, "program-hidden", runLength(1000, 12))
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

void IdleCPU(benchmark::State& state, const char* what)
{
    double seconds = 0;
    for (auto _ : state)
        seconds = runChild(what, -1);
    if (seconds < 0)
        state.SkipWithError("the child did not report");
    state.counters["cpu_ms"] = seconds * 1000;
}
BENCHMARK_CAPTURE(IdleCPU, EmptyQtApplication, "empty")->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(IdleCPU, Program, "program")->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    g_self = argv[0];
    if (argc == 5 && std::string(argv[1]) == "--child") {
        g_serviceName = argv[4];
        return child(argv[2], std::atoi(argv[3]));
    }
    // The children run in these folders and on this screen: they inherit
    // the environment.
    BenchmarkFolders::enter();
    ProgramBench::useOffscreenScreen();
    StoreService::testing::StoreServiceProcess service(
        STORE_SERVICE_PATH, StoreService::testing::StoreServiceProcess::uniqueServiceName("program-bench"));
    if (!service.start()) {
        std::cerr << "ProgramBench: the store service did not start\n" << service.output();
        return 1;
    }
    g_serviceName = service.serviceName();
    return runBenchmarksWithRatios(argc, argv, [](const RatioReporter& reporter, std::ostream& out) {
        reporter.printRatio(out, "Resident/ProgramStarted", "Resident/EmptyQtApplication", "rss_kib", "KiB", "<= 1.5x");
        reporter.printRatio(
            out, "Resident/ProgramAfter1000Searches", "Resident/EmptyQtApplication", "rss_kib", "KiB", "<= 1.5x");
        reporter.printRatio(out, "Resident/ProgramAfter1000Searches", "Resident/ProgramAfter100Searches", "rss_kib",
            "KiB", "1x: no growth");
        reporter.printRatio(out, "Resident/ProgramAfter1000SearchesThenHidden", "Resident/EmptyQtApplication",
            "rss_kib", "KiB", "<= 1.5x");
        reporter.printRatio(out, "IdleCPU/Program", "IdleCPU/EmptyQtApplication", "cpu_ms", "ms", "no extra wake-ups");
    });
}
