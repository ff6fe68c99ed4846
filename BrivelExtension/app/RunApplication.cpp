#include "BrivelExtension/app/RunApplication.h"

#include "BrivelExtension/app/AppDelegate.h"

#include "frameworks/BrivelInterface/BundleVersions.h"
#include "frameworks/BrivelInterface/LoggerConfigurator.h"
#include "frameworks/Gluetools/SignalHandling.h"
#include "logging/Logger.h"
#include "platform/dispatch/qt/QtMainQueue.h"

#include <QApplication>

#include <exception>
#include <iostream>

namespace BrivelExtension {

int runApplication(int argc, char** argv, const MakeDesktopBackends& makeBackends)
{
    Gluetools::QVXIgnoreSigpipeSignal();
    BrivelInterface::LoggerConfigurator::setupModuleLogger("brivel-extension");
    auto logger = Tracewell::Logger::module();
    logger->log(Tracewell::LogLevel::info, versionLine(BrivelInterface::qvxSemanticVersionString()));

    QApplication application(argc, argv);
    // The panel is the only window and is hidden most of the time.
    QApplication::setQuitOnLastWindowClosed(AppDelegate::applicationShouldTerminateAfterLastWindowClosed());
    platform::dispatch::QtMainQueue queue;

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
