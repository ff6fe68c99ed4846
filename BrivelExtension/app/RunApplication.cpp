#include "BrivelExtension/app/RunApplication.h"

#include "BrivelExtension/app/AppDelegate.h"
#include "BrivelExtension/app/InstanceLock.h"

#include "frameworks/BrivelInterface/BundleVersions.h"
#include "frameworks/BrivelInterface/LoggerConfigurator.h"
#include "frameworks/Gluetools/SignalHandling.h"
#include "ImageDownloader/ModuleMainQueue.h"
#include "logging/Logger.h"
#include "platform/dispatch/qt/QtMainQueue.h"

#include <QApplication>
#include <QSocketNotifier>

#include <xcb/xcb.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <sys/socket.h>
#include <unistd.h>

namespace BrivelExtension {

namespace {

int g_terminationPipe[2] = { -1, -1 };

// The service manager stops the program with SIGTERM (and a terminal with
// SIGINT): the signal only writes a byte, and the main loop ends as for a
// quit, so the termination is logged like any other.
void quitOnTerminationSignals(QApplication& application)
{
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_terminationPipe) != 0)
        return;
    auto* notifier = new QSocketNotifier(g_terminationPipe[1], QSocketNotifier::Read, &application);
    QObject::connect(notifier, &QSocketNotifier::activated, &application, [] { QCoreApplication::quit(); });
    struct sigaction action {};
    action.sa_handler = [](int) {
        const char byte = 1;
        [[maybe_unused]] auto written = ::write(g_terminationPipe[0], &byte, 1);
    };
    ::sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
}

bool isSet(const char* variable)
{
    const char* value = std::getenv(variable);
    return value && *value;
}

// Whether Qt can only end up on X: told to use xcb alone (it tries a list of
// platforms in order), or left to choose without a Wayland display or
// session, where it would try Wayland first. Then Qt's xcb plugin is what
// will connect, to DISPLAY.
bool usesXAlone(std::string_view platforms)
{
    if (platforms.empty()) {
        const char* session = std::getenv("XDG_SESSION_TYPE");
        return !isSet("WAYLAND_DISPLAY") && !(session && std::string_view(session) == "wayland");
    }
    for (std::size_t start = 0; start <= platforms.size();) {
        auto end = std::min(platforms.find(';', start), platforms.size());
        if (!platforms.substr(start, end - start).starts_with("xcb"))
            return false;
        start = end + 1;
    }
    return true;
}

// Whether an X server answers at DISPLAY, connected to as Qt's xcb plugin
// will.
bool xServerAnswers()
{
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    const bool answers = !xcb_connection_has_error(connection);
    xcb_disconnect(connection);
    return answers;
}

// Why the windowing platform Qt is about to load cannot reach a display
// server, if it cannot: Qt would end the process with SIGABRT after four
// lines of its own, which under the user service becomes a crash loop. The
// platforms without a display server (offscreen for tests, the demo's)
// need nothing. A Wayland display is left to Qt.
std::optional<std::string> missingDisplay()
{
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    const std::string_view name = platform ? platform : "";
    const bool needsDisplayServer = name.empty() || name.starts_with("xcb") || name.starts_with("wayland");
    if (!needsDisplayServer)
        return std::nullopt;
    if (!isSet("DISPLAY") && !isSet("WAYLAND_DISPLAY"))
        return "no display (neither DISPLAY nor WAYLAND_DISPLAY is set)";
    if (!usesXAlone(name))
        return std::nullopt;
    if (!isSet("DISPLAY"))
        return "no display (DISPLAY is not set)";
    if (!xServerAnswers())
        return "no display (DISPLAY \"" + std::string(std::getenv("DISPLAY")) + "\" does not answer)";
    return std::nullopt;
}

// One line on standard error, which the service manager's journal keeps
// too; the reason is not logged as well, so that a terminal shows it once.
int cannotStart(const std::string& reason)
{
    std::cerr << "BrivelExtension cannot start: " << reason << std::endl;
    return 1;
}

// The lock of the displays this copy reaches, or the status it ends with,
// having said why in one line.
std::variant<std::unique_ptr<InstanceLock>, int> lockDisplays()
{
    std::variant<std::unique_ptr<InstanceLock>, InstanceLock::Holder> taken;
    try {
        taken = InstanceLock::take(
            displayNames(std::getenv("DISPLAY"), std::getenv("WAYLAND_DISPLAY"), std::getenv("XDG_RUNTIME_DIR")));
    } catch (const std::exception& error) {
        return cannotStart(error.what());
    }
    if (auto* lock = std::get_if<std::unique_ptr<InstanceLock>>(&taken))
        return std::move(*lock);
    const auto& holder = std::get<InstanceLock::Holder>(taken);
    const std::string process
        = holder.processIdentifier ? " (pid " + std::to_string(*holder.processIdentifier) + ")" : "";
    // Only a process known to be the user's own is taken for a copy: the
    // status of a copy that runs is one the user service gives up on.
    if (!holder.isIdentifiedAsOwnUsers()) {
        const std::string who = holder.userIdentifier
            ? "a process of user " + std::to_string(*holder.userIdentifier) + process
            : "a process the session bus cannot name" + process;
        return cannotStart(who + " holds the lock of " + holder.display.description());
    }
    std::cerr << "BrivelExtension is already running on " << holder.display.description() << process << std::endl;
    return kAlreadyRunningStatus;
}

} // namespace

int runApplication(int argc, char** argv, const MakeDesktopBackends& makeBackends, DisplayUse displayUse)
{
    if (auto reason = missingDisplay())
        return cannotStart(*reason);
    // Before anything a second copy could leave behind or change: its log
    // files, the accessibility switch, a connection to the store.
    std::unique_ptr<InstanceLock> instanceLock;
    if (displayUse == DisplayUse::exclusive) {
        auto locked = lockDisplays();
        if (auto* status = std::get_if<int>(&locked))
            return *status;
        instanceLock = std::get<std::unique_ptr<InstanceLock>>(std::move(locked));
    }
    Gluetools::QVXIgnoreSigpipeSignal();
    BrivelInterface::LoggerConfigurator::setupModuleLogger("brivel-extension");
    auto logger = Tracewell::Logger::module();
    logger->log(Tracewell::LogLevel::info, versionLine(BrivelInterface::qvxSemanticVersionString()));

    QApplication application(argc, argv);
    // The panel is the only window and is hidden most of the time.
    QApplication::setQuitOnLastWindowClosed(AppDelegate::applicationShouldTerminateAfterLastWindowClosed());
    quitOnTerminationSignals(application);
    // The notifier goes with the application, before the lock.
    if (instanceLock && instanceLock->descriptor() >= 0) {
        auto* notifier = new QSocketNotifier(instanceLock->descriptor(), QSocketNotifier::Read, &application);
        QObject::connect(notifier, &QSocketNotifier::activated, &application,
            [lock = instanceLock.get(), notifier, logger] {
                if (lock->processMessages())
                    return;
                // The bus has gone, and its descriptor with it; the copy
                // goes on.
                notifier->setEnabled(false);
                logger->log(Tracewell::LogLevel::warning,
                    "The session bus has gone: this copy no longer keeps its display to itself");
            });
    }
    platform::dispatch::QtMainQueue queue;
    // Icon loads complete on the program's queue; none runs past the loop.
    ImageDownloader::setMainQueue(&queue);

    DesktopBackends backends;
    try {
        backends = makeBackends(queue);
    } catch (const std::exception& error) {
        return cannotStart(error.what());
    }

    AppDelegate delegate({ .queue = queue,
        .accessibility = platform::accessibility::Accessibility(backends.accessibility),
        .workspace = platform::workspace::Workspace(backends.workspace, queue),
        .notificationCenter = platform::notifications::DistributedNotificationCenter::defaultCenter() });
    QObject::connect(&application, &QCoreApplication::aboutToQuit, [&delegate] { delegate.applicationWillTerminate(); });
    queue.async([&delegate] { delegate.applicationDidFinishLaunching(); });
    QApplication::exec();
    return 0;
}

} // namespace BrivelExtension
