// panel-snapshot: writes PNG pictures of the suggestion panel with sample
// rows, light and dark, so that a person can look at it.
//
//     QT_QPA_PLATFORM=offscreen panel-snapshot [folder]   # default: the current folder
//
// Writes panel-<rows>-<light|dark>.png for 0, 1, 3 and 5 rows.

#include "BrivelExtension/services/AnalyticsServiceMock.h"
#include "BrivelExtension/manager/ApplicationPromptManager.h"
#include "BrivelExtension/panel/ui/PanelSamples.h"
#include "BrivelExtension/panel/ui/PanelViews.h"

#include "ImageDownloader/ModuleMainQueue.h"
#include "platform/dispatch/qt/QtMainQueue.h"
#include "platform/workspace/Workspace.h"
#include "platform/workspace/inmemory/InMemoryWorkspace.h"

#include <QApplication>
#include <QElapsedTimer>

#include <cstdio>
#include <filesystem>

using namespace BrivelExtension;

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    platform::dispatch::QtMainQueue queue;
    // Set before any view is built; queue is declared before workspace and the views, so it is
    // destroyed after them.
    ImageDownloader::setMainQueue(&queue);
    // With no argument the pictures go to "."; create_directories makes any missing parents and
    // succeeds on an existing folder, but throws filesystem_error if it cannot create them.
    std::filesystem::path folder = argc > 1 ? argv[1] : ".";
    std::filesystem::create_directories(folder);

    platform::workspace::Workspace workspace(platform::workspace::InMemoryWorkspace::create(), queue);
    PanelServices services;
    services.promptManager = std::make_shared<ApplicationPromptManagerMock>();
    services.analyticsService = std::make_shared<AnalyticsServiceMock>();
    services.deeplinkOpener = std::make_shared<DeepLinkOpener>(workspace, queue);
    services.discoveryLauncher = std::make_shared<BrivelDiscoveryLauncher>(workspace);
    services.workspace = &workspace;
    services.logger = Tracewell::Logger::module();

    for (auto appearance : { Appearance::light, Appearance::dark }) {
        for (std::size_t rows : { 0u, 1u, 3u, 5u }) {
            // A fresh model and view for each picture keep state from carrying over; 2 appearances
            // by 4 row counts give 8 files.
            ExtensionMainViewModel model(services);
            model.update(TrackedBundleID::chrome, MainViewController::rows(samples::applications(rows)), "photo editor");
            ExtensionMainView view(model, appearance);
            QElapsedTimer timer;
            timer.start();
            // Pumps Qt events in slices of up to 10 ms until the list reports its icons loaded,
            // for at most about 5 seconds; after that the picture is taken with whatever icons
            // have arrived.
            while (!view.list()->iconsLoaded() && timer.elapsed() < 5000)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            // For example 3 rows in the dark appearance give "panel-3-dark.png".
            auto name = "panel-" + std::to_string(rows) + (appearance == Appearance::dark ? "-dark" : "-light") + ".png";
            auto path = folder / name;
            // The format follows the ".png" suffix; a failed write stops the run with status 1,
            // leaving the pictures already written in place.
            if (!view.grab().save(QString::fromStdString(path.string()))) {
                std::fprintf(stderr, "panel-snapshot: cannot write %s\n", path.c_str());
                return 1;
            }
            // Each written path goes to standard output, one per line.
            std::printf("%s\n", path.c_str());
        }
    }
    return 0;
}
