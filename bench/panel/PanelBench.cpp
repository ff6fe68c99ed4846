// PanelBench, under QT_QPA_PLATFORM=offscreen:
// - ShowToPainted: the controller's show action for 5 rows (a list other
//   than the one shown) through the main queue, the icons from the memory
//   cache, until the visible panel has painted itself;
// - PaintOnce: painting the same widget tree once, its baseline.

#include "BrivelExtension/services/AnalyticsServiceMock.h"
#include "BrivelExtension/manager/ApplicationPromptManager.h"
#include "BrivelExtension/panel/ui/PanelSamples.h"
#include "BrivelExtension/panel/ui/QtPanelWindow.h"

#include "ImageDownloader/ModuleMainQueue.h"
#include "platform/dispatch/qt/QtMainQueue.h"
#include "platform/workspace/Workspace.h"
#include "platform/workspace/inmemory/InMemoryWorkspace.h"

#include "bench/panel/PanelPaintWatch.h"
#include "bench/support/RatioReporter.h"

#include <QApplication>
#include <QPixmap>

#include <algorithm>
#include <chrono>
#include <stdexcept>

using namespace BrivelExtension;

namespace {

struct Panel {
    Panel()
        : workspace(platform::workspace::InMemoryWorkspace::create(), *queue)
    {
        services.promptManager = std::make_shared<ApplicationPromptManagerMock>();
        services.analyticsService = std::make_shared<AnalyticsServiceMock>();
        services.deeplinkOpener = std::make_shared<DeepLinkOpener>(workspace, *queue);
        services.discoveryLauncher = std::make_shared<BrivelDiscoveryLauncher>(workspace);
        services.workspace = &workspace;
        services.logger = Tracewell::Logger::create("bench", {});
        model = std::make_shared<ExtensionMainViewModel>(services);
        window = std::make_shared<QtPanelWindow>(*model, Appearance::light);
        controller = MainViewController::create(model, window, *queue, services.logger);
        TrackedApplication::Rules rules;
        host = std::make_shared<const TrackedApplication>(TrackedBundleID::chrome, "Host", std::nullopt, std::nullopt, 1, rules);
        paints = std::make_unique<PanelPaintWatch>(*window->mainView());
        lists[0] = samples::applications(5, 1);
        // Other rows in other places: a show repaints only what it changes.
        lists[1] = samples::applications(5, 11);
        std::reverse(lists[1].begin(), lists[1].end());
        // Warm the memory cache: the icons are loaded once before timing.
        showAndPaint(0);
    }

    // Until the visible panel has painted itself with the new rows and the
    // icons of those in view; throws after 20 s.
    void showAndPaint(int list)
    {
        bool shown = false;
        paints->expect([&] {
            auto* rows = window->mainView()->list();
            return shown && !rows->cells().empty() && iconsInViewLoaded(*rows);
        });
        controller->show("photo editor", lists[list], host);
        queue->async([&] { shown = true; });
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!paints->hasPainted()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents);
            if (std::chrono::steady_clock::now() > deadline) {
                paints->expect(nullptr);
                throw std::runtime_error(shown ? "the panel did not paint its rows with their icons"
                                               : "the show action did not run");
            }
        }
        paints->expect(nullptr);
    }

    static inline platform::dispatch::QtMainQueue* queue = nullptr;
    platform::workspace::Workspace workspace;
    PanelServices services;
    std::shared_ptr<ExtensionMainViewModel> model;
    std::shared_ptr<QtPanelWindow> window;
    std::shared_ptr<MainViewController> controller;
    std::shared_ptr<const TrackedApplication> host;
    std::vector<MainViewController::Application> lists[2];
    std::unique_ptr<PanelPaintWatch> paints; // on the panel's main view
};

void setMicroseconds(benchmark::State& state)
{
    state.counters["us"] = benchmark::Counter(1e-6, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void ShowToPainted(benchmark::State& state)
{
    try {
        Panel panel;
        int list = 1;
        for (auto _ : state) {
            panel.showAndPaint(list);
            list = 1 - list;
        }
        setMicroseconds(state);
    } catch (const std::exception& error) {
        state.SkipWithError(error.what());
    }
}

void PaintOnce(benchmark::State& state)
{
    try {
        Panel panel;
        for (auto _ : state)
            benchmark::DoNotOptimize(panel.window->mainView()->grab());
        setMicroseconds(state);
    } catch (const std::exception& error) {
        state.SkipWithError(error.what());
    }
}

BENCHMARK(ShowToPainted)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(PaintOnce)->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    BenchmarkFolders::enter();
    QApplication application(argc, argv);
    platform::dispatch::QtMainQueue queue;
    Panel::queue = &queue;
    ImageDownloader::setMainQueue(&queue);
    return runBenchmarksWithRatios(argc, argv, [](const RatioReporter& reporter, std::ostream& out) {
        reporter.printRatio(out, "ShowToPainted", "PaintOnce", "us", "us", "<= 1.5x");
    });
}
