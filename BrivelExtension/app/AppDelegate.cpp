#include "BrivelExtension/app/AppDelegate.h"

#include "BrivelExtension/AppTracker.h"
#include "BrivelExtension/PIDObserver.h"
#include "BrivelExtension/SharedIPCClient.h"
#include "BrivelExtension/SpotlightAppTracker.h"
#include "BrivelExtension/TrackedApplicationFactory.h"

#include "contracts/search-extension/NotificationNames.h"
#include "frameworks/BrivelInterface/IssuesReporter.h"
#include "frameworks/BrivelInterface/LoggerFileManager.h"
#include "frameworks/BrivelInterface/QVXFullSizeContentWindow.h"
#include "logging/Logger.h"
#include "platform/dispatch/MainQueue.h"

#include <cmath>
#include <variant>

namespace BrivelExtension {

namespace {

void logInfo(const std::string& message)
{
    Tracewell::Logger::module()->log(Tracewell::LogLevel::info, message);
}

class WindowOnlyController final : public PanelContentController {
public:
    explicit WindowOnlyController(PanelParts parts)
        : m_manager(parts.manager)
        , m_window(parts.window)
    {
        m_manager.onWindowAction = [this](const BrivelExtensionManager::WindowAction& action) {
            if (std::holds_alternative<BrivelExtensionManager::Hide>(action))
                m_window.hide();
            else
                m_window.show();
        };
        m_manager.onWindowShouldReposition = [this](const BrivelExtensionManager::PositionInfo& info) {
            const auto& field = info.searchFieldFrame;
            m_window.setGeometry(static_cast<int>(std::lround(field.origin.x)),
                static_cast<int>(std::lround(field.origin.y + field.size.height)),
                std::max(1, static_cast<int>(std::lround(field.size.width))), kHeight);
        };
    }
    ~WindowOnlyController() override
    {
        m_manager.onWindowAction = nullptr;
        m_manager.onWindowShouldReposition = nullptr;
    }

private:
    static constexpr int kHeight = 320;
    BrivelExtensionManager& m_manager;
    BrivelInterface::QVXFullSizeContentWindow& m_window;
};

std::vector<CGRect> screenFrames(const platform::workspace::Workspace& workspace)
{
    std::vector<CGRect> frames;
    for (const auto& screen : workspace.screens())
        frames.push_back(screen.frame);
    return frames;
}

} // namespace

std::unique_ptr<PanelContentController> makeWindowOnlyController(PanelParts parts)
{
    return std::make_unique<WindowOnlyController>(parts);
}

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
    m_statusObserver.reset();
    m_panelContentController.reset();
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
        auto tracker = std::make_shared<AppTracker>(
            SpotlightAppTracker::create(PIDObserver::create("com.apple.Spotlight", 2.0, env.workspace, env.queue),
                env.accessibility, env.workspace, env.queue, m_statusNotifications->eraseToAnyPublisher()),
            env.workspace);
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

BrivelInterface::QVXFullSizeContentWindow& AppDelegate::windowController()
{
    if (!m_window) {
        using namespace BrivelInterface;
        auto window = std::make_unique<QVXFullSizeContentWindow>(
            QRect(), WindowStyleMask::fullSizeContentView, BackingStoreType::buffered, DeferCreation::yes);
        window->setCornerRadius(20);
        window->setLevel(QVXFullSizeContentWindow::kStatusWindowLevel);
        window->setOpaque(false);
        window->setMovableByWindowBackground(true);
        auto& manager = *brivelExtensionManager();
        PanelParts parts { manager, analyticsService(), promptManager(), *window, m_environment.workspace };
        m_panelContentController = m_environment.makePanelContentController
            ? m_environment.makePanelContentController(parts)
            : makeWindowOnlyController(parts);
        m_window = std::move(window);
    }
    return *m_window;
}

void AppDelegate::applicationDidFinishLaunching()
{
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
    allowed.setWrappedValue(m_environment.accessibility.isProcessTrusted());

    // Pairs each frontmost application with the one before it; the first
    // value (the one in front at start) only seeds the pair.
    auto previous = std::make_shared<std::optional<std::shared_ptr<platform::workspace::RunningApplication>>>();
    m_accessibilityStateFetcher.subscription = m_environment.workspace.observeFrontmostApplication(
        platform::workspace::ObservingOptions::initialAndNewValues,
        [this, previous](std::shared_ptr<platform::workspace::RunningApplication> current) {
            const bool recheck = previous->has_value() && leavesSettingsApplication(**previous, current);
            *previous = current;
            if (recheck)
                m_accessibilityStateFetcher.isExtensionAccessibilityAllowed.setWrappedValue(
                    m_environment.accessibility.isProcessTrusted());
        });

    if (!m_environment.search)
        sharedIPCClient();

    // The panel window exists from start-up, hidden.
    windowController().hide();

    brivelExtensionManager()->start();

    logInfo(std::string("BrivelExtension delegate is started, accessibilityPermissionsIsGranted: ")
        + (allowed.wrappedValue() ? "true" : "false"));
}

} // namespace BrivelExtension
