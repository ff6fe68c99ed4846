/*
 * Wires up the program's long-lived objects. The constructor forwards accessibility-status
 * notifications from the notification centre, through the main queue, into a subject that the app
 * tracker listens to. Getters create each service on first use: the window controller's getter
 * creates the manager and the view model first, and the manager's getter creates the prompt
 * manager that the view model shares. The start step runs once: it sets up the issue reporter,
 * checks accessibility and re-checks it whenever the user leaves the settings application, creates
 * the hidden panel, and then starts the manager.
 */
#include "BrivelExtension/app/AppDelegate.h"

#include "BrivelExtension/tracking/AppTracker.h"
#include "BrivelExtension/panel/MainViewController.h"
#include "BrivelExtension/tracking/PIDObserver.h"
#include "BrivelExtension/services/SharedIPCClient.h"
#include "BrivelExtension/tracking/SpotlightAppTracker.h"
#include "BrivelExtension/hosts/TrackedApplicationFactory.h"
#include "BrivelExtension/panel/ui/QtPanelWindow.h"

#include "contracts/search-extension/NotificationNames.h"
#include "frameworks/BrivelInterface/IssuesReporter.h"
#include "frameworks/BrivelInterface/LoggerFileManager.h"
#include "logging/Logger.h"
#include "platform/dispatch/MainQueue.h"

namespace BrivelExtension {

namespace {

void logInfo(const std::string& message)
{
    Tracewell::Logger::module()->log(Tracewell::LogLevel::info, message);
}

// Reads the screens again on each call, so the factory gets the frames as they are when it asks.
std::vector<CGRect> screenFrames(const platform::workspace::Workspace& workspace)
{
    std::vector<CGRect> frames;
    for (const auto& screen : workspace.screens())
        frames.push_back(screen.frame);
    return frames;
}

} // namespace

// An empty version gives "--- version Unknown ---".
std::string versionLine(const std::optional<std::string>& semanticVersion)
{
    return "--- version " + semanticVersion.value_or("Unknown") + " ---";
}

AppDelegate::AppDelegate(Environment environment)
    : m_environment(std::move(environment))
    , m_statusNotifications(
          std::make_shared<platform::reactive::PassthroughSubject<platform::notifications::Notification>>())
    , m_accessibilityStateFetcher(m_environment.notificationCenter, m_environment.bundleIdentifier)
{
    // The centre calls on its own thread; the app tracker wants the main one.
    std::weak_ptr<platform::reactive::PassthroughSubject<platform::notifications::Notification>> subject
        = m_statusNotifications;
    auto& queue = m_environment.queue;
    // The callback holds only a weak reference, so a notification still queued after the delegate
    // has released its subject sends nothing. `queue` is taken by reference and must outlive the
    // observer.
    m_statusObserver = m_environment.notificationCenter.addObserver(
        std::string(SearchExtensionInterface::searchExtentionAcessibilityStatusChanged),
        [subject, &queue](const platform::notifications::Notification& notification) {
            queue.async([subject, notification] {
                if (auto strong = subject.lock())
                    strong->send(notification);
            });
        });
}

AppDelegate::~AppDelegate()
{
    // Dropping the observer first stops new notifications from being queued while the rest is torn
    // down.
    m_statusObserver.reset();
    // The panel's views refer to the view model: they go first.
    m_mainViewController.reset();
    // The window controller is released after the main view controller that uses it.
    m_windowController.reset();
}

const std::shared_ptr<AnalyticsService>& AppDelegate::analyticsService()
{
    if (!m_analyticsService)
        m_analyticsService = std::make_shared<AnalyticsService>();
    return m_analyticsService;
}

const std::shared_ptr<ApplicationPromptManager>& AppDelegate::promptManager()
{
    if (!m_promptManager)
        m_promptManager = std::make_shared<ApplicationPromptManager>(Tracewell::Logger::module());
    return m_promptManager;
}

const std::shared_ptr<BrivelExtensionManager>& AppDelegate::brivelExtensionManager()
{
    if (!m_brivelExtensionManager) {
        auto& env = m_environment;
        // The app tracker takes the status-notification subject as a publisher, so it hears every
        // write the fetcher posts.
        auto tracker = std::make_shared<AppTracker>(
            SpotlightAppTracker::create(PIDObserver::create("com.apple.Spotlight", 2.0, env.workspace, env.queue),
                env.accessibility, env.workspace, env.queue, m_statusNotifications->eraseToAnyPublisher()),
            env.workspace);
        // Calling promptManager() here creates it if needed, so the manager and the view model
        // share one prompt manager.
        m_brivelExtensionManager = BrivelExtensionManager::create({ .queue = env.queue,
            .accessibility = env.accessibility,
            .appTracker = std::move(tracker),
            .promptManager = promptManager(),
            .factory = TrackedApplicationFactory([workspace = env.workspace] { return screenFrames(workspace); }),
            .search = env.search,
            .mainBundleIdentifier = env.bundleIdentifier });
    }
    return m_brivelExtensionManager;
}

const std::shared_ptr<ExtensionMainViewModel>& AppDelegate::extensionMainViewModel()
{
    if (!m_extensionMainViewModel) {
        auto& env = m_environment;
        PanelServices services;
        services.promptManager = promptManager();
        services.analyticsService = analyticsService();
        services.deeplinkOpener = std::make_shared<DeepLinkOpener>(env.workspace, env.queue);
        services.discoveryLauncher = std::make_shared<BrivelDiscoveryLauncher>(env.workspace);
        services.workspace = &env.workspace;
        services.logger = Tracewell::Logger::module();
        m_extensionMainViewModel = std::make_shared<ExtensionMainViewModel>(std::move(services));
    }
    return m_extensionMainViewModel;
}

QtPanelWindow& AppDelegate::windowController()
{
    if (!m_windowController) {
        auto window = makePanelWindow();
        auto& manager = *brivelExtensionManager();
        const auto& viewModel = extensionMainViewModel();
        // The window and the main view controller share one view model. The main view controller
        // is installed on the manager before the window controller is stored.
        auto windowController = std::make_shared<QtPanelWindow>(std::move(window), *viewModel);
        m_mainViewController
            = MainViewController::create(viewModel, windowController, m_environment.queue, Tracewell::Logger::module());
        m_mainViewController->install(manager);
        m_windowController = std::move(windowController);
    }
    return *m_windowController;
}

void AppDelegate::applicationDidFinishLaunching()
{
    // Extra launch calls return here, so the reporter, the subscription and the manager start only
    // once.
    if (m_started)
        return;
    m_started = true;
    start();
}

void AppDelegate::applicationWillTerminate()
{
    logInfo("BrivelExtension delegate application will terminate");
}

void AppDelegate::start()
{
    auto& reporter = BrivelInterface::IssuesReporter::sharedInstance();
    reporter.setMessageLogger([](std::string_view message) { logInfo(std::string(message)); });
    reporter.setLogFilesProvider([] { return BrivelInterface::LoggerFileManager::getSortedLogFiles(); });
    reporter.enableReporter();

    auto& allowed = m_accessibilityStateFetcher.isExtensionAccessibilityAllowed;
    // This check runs before the subscription, so the first read decides whether the first-check
    // warning appears.
    checkAccessibility();

    // Pairs each frontmost application with the one before it; the first
    // value (the one in front at start) only seeds the pair.
    auto previous = std::make_shared<std::optional<std::shared_ptr<platform::workspace::RunningApplication>>>();
    m_accessibilityStateFetcher.subscription = m_environment.workspace.observeFrontmostApplication(
        platform::workspace::ObservingOptions::initialAndNewValues,
        [this, previous](std::shared_ptr<platform::workspace::RunningApplication> current) {
            // The previous value is replaced before the check runs, so the next switch compares
            // against the current application.
            const bool recheck = previous->has_value() && leavesSettingsApplication(**previous, current);
            *previous = current;
            if (recheck)
                checkAccessibility();
        });

    // The shared IPC client is created only when no search function was handed in.
    if (!m_environment.search)
        sharedIPCClient();

    // The panel window exists from start-up, hidden.
    windowController().setIsVisible(false);

    // The manager starts after the panel exists, so the main view controller is already installed
    // on it.
    brivelExtensionManager()->start();

    // The log reports the value stored by the most recent check.
    logInfo(std::string("BrivelExtension delegate is started, accessibilityPermissionsIsGranted: ")
        + (allowed.wrappedValue() ? "true" : "false"));
}

void AppDelegate::checkAccessibility()
{
    const bool trusted = m_environment.accessibility.isProcessTrusted();
    // Off, the program runs and follows nothing: without this line a user
    // who skipped the switch would see no panel and no reason.
    if (!trusted && m_accessibilityWasOn.value_or(true))
        Tracewell::Logger::module()->log(Tracewell::LogLevel::warning, std::string(kAccessibilityOffLine));
    m_accessibilityWasOn = trusted;
    // Each check is written and posted, even when the value is unchanged.
    m_accessibilityStateFetcher.isExtensionAccessibilityAllowed.setWrappedValue(trusted);
}

} // namespace BrivelExtension
