#include "BrivelExtension/app/RunApplication.h"

#include "BrivelExtension/app/AppDelegate.h"

#include "frameworks/BrivelInterface/BundleVersions.h"
#include "frameworks/BrivelInterface/LoggerConfigurator.h"
#include "frameworks/Gluetools/SignalHandling.h"
#include "ImageDownloader/ModuleMainQueue.h"
#include "logging/Logger.h"
#include "platform/dispatch/qt/QtMainQueue.h"

#include <QApplication>
#include <QSocketNotifier>

#include <csignal>
#include <exception>
#include <iostream>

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

} // namespace

int runApplication(int argc, char** argv, const MakeDesktopBackends& makeBackends)
{
    Gluetools::QVXIgnoreSigpipeSignal();
    BrivelInterface::LoggerConfigurator::setupModuleLogger("brivel-extension");
    auto logger = Tracewell::Logger::module();
    logger->log(Tracewell::LogLevel::info, versionLine(BrivelInterface::qvxSemanticVersionString()));

    QApplication application(argc, argv);
    // The panel is the only window and is hidden most of the time.
    QApplication::setQuitOnLastWindowClosed(AppDelegate::applicationShouldTerminateAfterLastWindowClosed());
    quitOnTerminationSignals(application);
    platform::dispatch::QtMainQueue queue;
    // Icon loads complete on the program's queue; none runs past the loop.
    ImageDownloader::setMainQueue(&queue);

    DesktopBackends backends;
    try {
        backends = makeBackends(queue);
    } catch (const std::exception& error) {
        const std::string message = std::string("BrivelExtension cannot start: ") + error.what();
        logger->log(Tracewell::LogLevel::error, message);
        std::cerr << message << '\n';
        return 1;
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
