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

#include "bench/support/RatioReporter.h"

#include <QApplication>
#include <QEvent>
#include <QPixmap>

#include <algorithm>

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
        window->mainView()->installEventFilter(&paints);
        lists[0] = samples::applications(5, 1);
        // Other rows in other places: a show repaints only what it changes.
        lists[1] = samples::applications(5, 11);
        std::reverse(lists[1].begin(), lists[1].end());
        // Warm the memory cache: the icons are loaded once before timing.
        showAndPaint(0);
    }

    bool iconsLoaded() const
    {
        auto* list = window->mainView()->list();
        return !list->cells().empty() && list->iconsLoaded();
    }

    // Until the visible panel has painted itself with the new rows and icons.
    void showAndPaint(int list)
    {
        bool shown = false;
        controller->show("photo editor", lists[list], host);
        queue->async([&] { shown = true; });
        while (!shown || !iconsLoaded())
            QCoreApplication::processEvents(QEventLoop::AllEvents);
        int painted = paints.count;
        while (paints.count == painted)
            QCoreApplication::processEvents(QEventLoop::AllEvents);
    }

    // Counts the panel's paints.
    struct PaintCounter : QObject {
        bool eventFilter(QObject*, QEvent* event) override
        {
            if (event->type() == QEvent::Paint)
                ++count;
            return false;
        }
        int count = 0;
    } paints;

    static inline platform::dispatch::QtMainQueue* queue = nullptr;
    platform::workspace::Workspace workspace;
    PanelServices services;
    std::shared_ptr<ExtensionMainViewModel> model;
    std::shared_ptr<QtPanelWindow> window;
    std::shared_ptr<MainViewController> controller;
    std::shared_ptr<const TrackedApplication> host;
    std::vector<MainViewController::Application> lists[2];
};

void setMicroseconds(benchmark::State& state)
{
    state.counters["us"] = benchmark::Counter(1e-6, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void ShowToPainted(benchmark::State& state)
{
    Panel panel;
    int list = 1;
    for (auto _ : state) {
        panel.showAndPaint(list);
        list = 1 - list;
    }
    setMicroseconds(state);
}

void PaintOnce(benchmark::State& state)
{
    Panel panel;
    for (auto _ : state)
        benchmark::DoNotOptimize(panel.window->mainView()->grab());
    setMicroseconds(state);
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
