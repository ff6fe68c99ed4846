// BrivelExtension: the store's search helper. No command line, no window but
// its panel.

#include "BrivelExtension/app/RunApplication.h"

#include "platform/accessibility/atspi/AtspiDesktop.h"
#include "platform/workspace/desktop/DesktopWorkspace.h"

#include <QGuiApplication>
#include <QScreen>

#include <cstdio>

#include <memory>
#include <mutex>
#include <vector>

namespace {

using platform::workspace::Screen;

// The screens as the toolkit knows them. Qt's screens may be read on the
// GUI thread only, while the workspace asks from any thread: the list is
// read there at start and at each change, and handed out as last read.
class ScreenList {
public:
    ScreenList()
    {
        refresh();
        auto watch = [this](QScreen* screen) {
            QObject::connect(screen, &QScreen::geometryChanged, &m_context, [this] { refresh(); });
            QObject::connect(screen, &QScreen::availableGeometryChanged, &m_context, [this] { refresh(); });
        };
        for (auto* screen : QGuiApplication::screens())
            watch(screen);
        auto* application = qGuiApp;
        QObject::connect(application, &QGuiApplication::screenAdded, &m_context, [this, watch](QScreen* screen) {
            watch(screen);
            refresh();
        });
        QObject::connect(application, &QGuiApplication::screenRemoved, &m_context, [this] { refresh(); });
        QObject::connect(application, &QGuiApplication::primaryScreenChanged, &m_context, [this] { refresh(); });
    }

    std::vector<Screen> screens() const
    {
        std::lock_guard lock(m_mutex);
        return m_screens;
    }

private:
    void refresh()
    {
        std::vector<Screen> screens;
        auto* primary = QGuiApplication::primaryScreen();
        auto add = [&screens](QScreen* screen) {
            const auto rect = [](const QRect& r) {
                return platform::foundation::CGRect { { double(r.x()), double(r.y()) },
                    { double(r.width()), double(r.height()) } };
            };
            screens.push_back({ rect(screen->geometry()), rect(screen->availableGeometry()),
                screen->devicePixelRatio() });
        };
        if (primary)
            add(primary);
        for (auto* screen : QGuiApplication::screens())
            if (screen != primary)
                add(screen);
        std::lock_guard lock(m_mutex);
        m_screens = std::move(screens);
    }

    QObject m_context;
    mutable std::mutex m_mutex;
    std::vector<Screen> m_screens; // guarded by m_mutex
};

BrivelExtension::DesktopBackends makeDesktopBackends(platform::dispatch::MainQueue&)
{
    auto accessibility = platform::accessibility::AtspiDesktop::create();
    auto workspace = platform::workspace::DesktopWorkspace::create();
    auto screens = std::make_shared<ScreenList>();
    workspace->setScreensProvider([screens] { return screens->screens(); });
    // The accessibility bus reports activations even without a window
    // manager; the X11 property adds those a window manager makes.
    accessibility->setActivationHandler([weak = std::weak_ptr(workspace)](pid_t pid) {
        if (auto workspace = weak.lock())
            workspace->reportActivation(pid);
    });
    workspace->followActiveWindowProperty();
    return { accessibility, workspace };
}

} // namespace

int main(int argc, char** argv)
{
    // The log goes to standard output line by line, so that whoever reads
    // it through a pipe or a file (the service manager's journal, a
    // supervising script) sees each line as it happens.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    return BrivelExtension::runApplication(argc, argv, makeDesktopBackends, BrivelExtension::DisplayUse::exclusive);
}
