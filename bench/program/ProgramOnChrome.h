#pragma once

// ProgramOnChrome: the program's start-up (the delegate with its manager,
// panel controller, view models and panel window) on the in-memory desktop,
// searching through `client`, with Chrome in front and its omnibox focused
// at (200, 80) in a window at (100, 50), on a screen the size of Qt's
// primary one. For the benchmarks of bench/program; needs a QApplication
// made after `useOffscreenScreen()`, and a session bus.
//
//     ProgramBench::useOffscreenScreen();
//     QApplication application(argc, argv);
//     ProgramOnChrome program(queue, client);
//     program.showAndPaint(queue, "photo"); // rows, icons, painted

#include "BrivelExtension/app/AppDelegate.h"
#include "BrivelExtension/panel/ui/PanelViews.h"
#include "BrivelExtension/panel/ui/QtPanelWindow.h"
#include "IPCCore/connection/client/IPCClient.h"
#include "contracts/search-extension/SearchApplicationsRequest.h"

#include "bench/panel/PanelPaintWatch.h"
#include "bench/support/BenchmarkFolders.h"
#include "platform/accessibility/inmemory/InMemoryDesktop.h"
#include "platform/dispatch/manual/ManualMainQueue.h"
#include "platform/workspace/inmemory/InMemoryWorkspace.h"

#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QScreen>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

namespace ProgramBench {

// Qt's offscreen platform with one screen of 2560 x 1440 (a common desktop
// screen, where Chrome's window fits and the panel below its omnibox shows
// all 14 rows of "photo" without scrolling; Qt's default, 800 x 800, shows 9),
// described in a file in the process's own folder. Call after
// `BenchmarkFolders::enter()`, before the QApplication is made.
inline void useOffscreenScreen()
{
    const auto path = BenchmarkFolders::root() / "offscreen-screen.json";
    std::ofstream(path) << R"({ "screens": [ { "name": "bench", "x": 0, "y": 0, "width": 2560, "height": 1440,)"
                           R"( "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1 } ] })";
    ::setenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + path.string()).c_str(), 1);
}

// Runs the queue and Qt's events until `done`, yielding in between; after
// 20 s throws std::runtime_error saying what did not happen (`missing()`),
// so that a benchmark that no longer gets there reports an error.
template<class Done, class Missing>
void pumpUntil(platform::dispatch::ManualMainQueue& queue, Done done, Missing missing)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (true) {
        queue.runUntilIdle();
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        if (done())
            return;
        if (std::chrono::steady_clock::now() > deadline)
            throw std::runtime_error(missing());
        std::this_thread::yield();
    }
}

class ProgramOnChrome {
public:
    ProgramOnChrome(platform::dispatch::MainQueue& queue, std::shared_ptr<IPCCore::IPCClient> client)
    {
        const QRect screen = QGuiApplication::primaryScreen()->geometry();
        const platform::foundation::CGRect frame { { 0, 0 }, { double(screen.width()), double(screen.height()) } };
        m_workspace->setScreens({ { frame, frame, 1.0 } });
        m_delegate = std::make_unique<BrivelExtension::AppDelegate>(BrivelExtension::AppDelegate::Environment {
            .queue = queue,
            .accessibility = platform::accessibility::Accessibility(m_desktop),
            .workspace = platform::workspace::Workspace(m_workspace, queue),
            .notificationCenter = *m_center,
            .search = [client](std::string query) {
                return SearchExtensionInterface::performSearchApplicationsRequest(client, std::move(query));
            } });
        m_delegate->applicationDidFinishLaunching();
        m_paints = std::make_unique<PanelPaintWatch>(*m_delegate->windowController().window());
    }
    ~ProgramOnChrome() { m_delegate.reset(); }

    BrivelExtension::AppDelegate& delegate() { return *m_delegate; }

    // Chrome comes to the front with its omnibox focused.
    void launchChrome()
    {
        m_workspace->launch({ .processIdentifier = 42, .bundleIdentifier = "com.google.Chrome" });
        m_desktop->addApplication(42);
        auto window = m_desktop->addWindow(42, { { 100, 50 }, { 1000, 700 } });
        m_desktop->setAttribute(window, "AXSubrole", std::string("AXStandardWindow"));
        m_desktop->setAttribute(window, "AXPosition", platform::foundation::CGPoint { 100, 50 });
        m_desktop->setAttribute(window, "AXSize", platform::foundation::CGSize { 1000, 700 });
        m_omnibox = m_desktop->addElement(window, "AXTextField");
        m_desktop->setAttribute(*m_omnibox, "AXKeyShortcutsValue", std::string("\xe2\x8c\x98L"));
        m_desktop->setAttribute(*m_omnibox, "AXPosition", platform::foundation::CGPoint { 200, 80 });
        m_desktop->setAttribute(*m_omnibox, "AXSize", platform::foundation::CGSize { 600, 30 });
        m_desktop->setAttribute(*m_omnibox, "AXValue", std::string());
        m_desktop->focusWindow(window);
        m_desktop->focusElement(*m_omnibox);
        m_workspace->activate(42);
    }

    // When each stage was first seen, from the value change.
    struct Stages {
        std::chrono::steady_clock::duration showAction {};
        std::chrono::steady_clock::duration rowsSet {};
        std::chrono::steady_clock::duration iconsLoaded {};
        std::chrono::steady_clock::duration painted {};
    };

    // Sets the omnibox to `query` and waits until the visible panel shows
    // its rows, those in view with their icons, and has painted itself
    // since. Call with the throttle passed (virtual time advanced) and a
    // query other than the one shown. Throws after 20 s (`pumpUntil`).
    Stages showAndPaint(platform::dispatch::ManualMainQueue& queue, const std::string& query)
    {
        auto& panel = m_delegate->windowController();
        auto& header = m_delegate->extensionMainViewModel()->extensionHeaderViewModel();
        auto ready = [&] {
            auto* list = panel.mainView()->list();
            return panel.window()->isVisible() && header.queryString.value() == query && !list->cells().empty()
                && iconsInViewLoaded(*list);
        };
        const auto start = std::chrono::steady_clock::now();
        Stages stages;
        auto& manager = *m_delegate->brivelExtensionManager();
        // What is watched refers to this call's locals: it ends with the
        // call, thrown out of or not.
        struct Watching {
            PanelPaintWatch& paints;
            BrivelExtension::BrivelExtensionManager& manager;
            decltype(manager.onWindowAction) apply = manager.onWindowAction;
            ~Watching()
            {
                paints.expect(nullptr);
                manager.onWindowAction = apply;
            }
        } watching { *m_paints, manager };
        m_paints->expect(ready);
        manager.onWindowAction = [&](const BrivelExtension::BrivelExtensionManager::WindowAction& action) {
            if (stages.showAction == stages.showAction.zero())
                stages.showAction = std::chrono::steady_clock::now() - start;
            watching.apply(action);
        };
        m_desktop->setValue(*m_omnibox, query);
        pumpUntil(
            queue,
            [&] {
                const auto now = std::chrono::steady_clock::now();
                if (stages.rowsSet == stages.rowsSet.zero() && header.queryString.value() == query)
                    stages.rowsSet = now - start;
                if (stages.iconsLoaded == stages.iconsLoaded.zero() && ready())
                    stages.iconsLoaded = now - start;
                if (m_paints->hasPainted())
                    stages.painted = now - start;
                return m_paints->hasPainted();
            },
            [&] {
                return "the panel did not show the rows for \"" + query + "\" (visible "
                    + std::to_string(panel.window()->isVisible()) + ", query \"" + header.queryString.value()
                    + "\", " + std::to_string(panel.mainView()->list()->cells().size()) + " rows, icons in view "
                    + std::to_string(iconsInViewLoaded(*panel.mainView()->list())) + ")";
            });
        return stages;
    }

    // Empties the omnibox and waits until the panel is hidden; throws after
    // 20 s.
    void clearAndHide(platform::dispatch::ManualMainQueue& queue)
    {
        m_desktop->setValue(*m_omnibox, std::string());
        pumpUntil(
            queue, [&] { return !m_delegate->windowController().window()->isVisible(); },
            [] { return std::string("the panel did not hide"); });
    }

private:
    std::shared_ptr<platform::accessibility::InMemoryDesktop> m_desktop
        = platform::accessibility::InMemoryDesktop::create();
    std::shared_ptr<platform::workspace::InMemoryWorkspace> m_workspace
        = platform::workspace::InMemoryWorkspace::create();
    std::unique_ptr<platform::notifications::DistributedNotificationCenter> m_center
        = platform::notifications::DistributedNotificationCenter::create();
    std::unique_ptr<BrivelExtension::AppDelegate> m_delegate;
    std::unique_ptr<PanelPaintWatch> m_paints; // on the delegate's window
    std::optional<platform::accessibility::AXUIElement> m_omnibox;
};

} // namespace ProgramBench
