#include "BrivelExtension/manager/BrivelExtensionManager.h"

#include "BrivelExtension/Destination.h"
#include "BrivelExtension/services/SharedIPCClient.h"

#include "contracts/search-extension/SearchApplicationsRequest.h"

#include "platform/concurrency/TaskHandle.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/foundation/CharacterCount.h"
#include "platform/foundation/Error.h"
#include "platform/reactive/MainQueueScheduler.h"
#include "platform/reactive/Publisher.h"

#include <chrono>
#include <mutex>
#include <sstream>
#include <utility>

namespace BrivelExtension {

namespace detail {

// The main queue as the search tasks see it: open while the manager lives.
// Closing waits for a post in progress, so once the manager is gone no
// task touches the queue, which only has to outlive the manager.
class OutcomeSink {
public:
    explicit OutcomeSink(platform::dispatch::MainQueue& queue)
        : m_queue(&queue)
    {
    }
    void post(std::function<void()> block)
    {
        std::lock_guard lock(m_mutex);
        if (m_queue)
            m_queue->async(std::move(block));
    }
    void close()
    {
        std::lock_guard lock(m_mutex);
        m_queue = nullptr;
    }

private:
    std::mutex m_mutex;
    platform::dispatch::MainQueue* m_queue; // guarded by m_mutex
};

} // namespace detail

namespace {

using namespace std::chrono_literals;
using Application = BrivelExtensionManager::Application;

// One attempt, then up to five more, 0.1 s apart: the host's accessibility
// tree is often not ready the moment it activates.
constexpr int kObserverRetries = 5;
constexpr auto kObserverRetryInterval = 100ms;
constexpr auto kFieldValueThrottle = 300ms;

std::shared_ptr<Tracewell::Logger> logger()
{
    return Tracewell::Logger::module();
}

void logInfo(const std::string& message)
{
    logger()->log(Tracewell::LogLevel::info, message);
}

// For lines made on a search's road: made only when a destination takes them.
template<class MakeLine>
void logInfoLine(MakeLine makeLine)
{
    if (auto module = logger(); module->logs(Tracewell::LogLevel::info))
        module->log(Tracewell::LogLevel::info, makeLine());
}

std::string describe(const std::vector<Application>& applications)
{
    std::ostringstream text;
    text << '[';
    for (std::size_t index = 0; index < applications.size(); ++index) {
        const auto& application = applications[index];
        text << (index ? ", " : "") << "Application(appID: " << application.appID << ", appName: \""
             << application.appName << "\", navigationID: " << application.navigationID << ")";
    }
    text << ']';
    return text.str();
}

platform::concurrency::Task<std::vector<Application>> searchThroughSharedClient(std::string query)
{
    return SearchExtensionInterface::performSearchApplicationsRequest(sharedIPCClient(), std::move(query));
}

// One search, as a task of its own. The manager is held weakly throughout,
// so that it is only ever released on the main thread.
platform::concurrency::Task<void> runSearch(std::weak_ptr<BrivelExtensionManager> weakManager,
    std::shared_ptr<detail::OutcomeSink> outcomes, BrivelExtensionManager::SearchApplications search, std::string query,
    std::uint64_t searchNumber)
{
    if (weakManager.expired())
        co_return;
    logInfoLine([&] {
        return "BrivelExtension will make IPCClient request with query lenght: "
            + std::to_string(platform::foundation::characterCount(query));
    });
    std::vector<Application> applications;
    try {
        applications = co_await search(query);
    } catch (...) {
        // The root of the search: its failure becomes a hide.
        auto error = platform::foundation::Error::current();
        outcomes->post([weakManager, searchNumber] {
            if (auto manager = weakManager.lock())
                manager->applySearchOutcome(searchNumber, {}, {});
        });
        logInfo("BrivelExtension failed IPCClient request with error: " + error->localizedDescription());
        co_return;
    }
    logInfoLine([&] { return "BrivelExtension did IPCClient request with result: " + describe(applications); });
    outcomes->post([weakManager, searchNumber, query = std::move(query), applications = std::move(applications)]() mutable {
        if (auto manager = weakManager.lock())
            manager->applySearchOutcome(searchNumber, query, std::move(applications));
    });
}

} // namespace

std::shared_ptr<BrivelExtensionManager> BrivelExtensionManager::create(Environment environment)
{
    std::shared_ptr<BrivelExtensionManager> manager(new BrivelExtensionManager(std::move(environment)));
    manager->m_environment.promptManager->setOnTurnOffOptionSelectedAction(
        [weak = std::weak_ptr<BrivelExtensionManager>(manager)] {
            if (auto manager = weak.lock())
                manager->turnedOff();
        });
    return manager;
}

BrivelExtensionManager::BrivelExtensionManager(Environment environment)
    : m_environment(std::move(environment))
    , m_outcomes(std::make_shared<detail::OutcomeSink>(m_environment.queue))
{
    if (!m_environment.search)
        m_environment.search = searchThroughSharedClient;
}

BrivelExtensionManager::~BrivelExtensionManager()
{
    m_outcomes->close();
}

void BrivelExtensionManager::start()
{
    m_appTrackerCancellable.push_back(m_environment.appTracker->activeApplicationPublisher().sink(
        [weak = weak_from_this()](const ApplicationInfo& application) {
            if (auto manager = weak.lock())
                manager->handleActiveApplication(application);
        }));
}

void BrivelExtensionManager::dropObservation()
{
    m_searchFieldObserver.reset();
    m_cancellables.clear();
    // Scheduled attempts hold the retry weakly: this ends them.
    m_setupSearchFieldObserverAction.reset();
}

void BrivelExtensionManager::hide()
{
    ++m_latestSearch;
    if (onWindowAction)
        onWindowAction(Hide {});
}

void BrivelExtensionManager::handleActiveApplication(const ApplicationInfo& application)
{
    dropObservation();
    // The user clicked into the panel, for instance: the panel stays.
    if (m_environment.mainBundleIdentifier && application.bundleIdentifier == m_environment.mainBundleIdentifier)
        return;

    auto profile = m_environment.factory.make(application);
    if (!profile || !m_environment.promptManager->isEnabled()) {
        logInfo("BrivelExtensionManager stop SearchFieldObserver");
        m_currentTrackedApplication = nullptr;
        hide();
        return;
    }
    hide();
    m_currentTrackedApplication = profile;
    logInfo("BrivelExtensionManager will create SearchFieldObserver for application: "
        + std::string(caseName(profile->bundleID())));
    auto retry = RetryAction::create(kObserverRetries, kObserverRetryInterval, m_environment.queue,
        [weak = weak_from_this(), profile] {
            auto manager = weak.lock();
            if (!manager)
                return;
            manager->m_searchFieldObserver = manager->setUpSearchFieldObserver(profile);
        });
    retry->start();
    m_setupSearchFieldObserverAction = std::move(retry);
}

std::unique_ptr<SearchFieldObserver> BrivelExtensionManager::setUpSearchFieldObserver(
    std::shared_ptr<const TrackedApplication> profile)
{
    auto observer = SearchFieldObserver::create(profile, m_environment.accessibility, m_environment.queue);

    m_cancellables.push_back(observer->positionPublisher().sink(
        [weak = weak_from_this(), profile](const SearchFieldObserver::Position& position) {
            auto manager = weak.lock();
            if (!manager)
                return;
            const auto& [window, field] = position;
            if (!window || !field) {
                manager->hide();
                return;
            }
            if (manager->onWindowShouldReposition)
                manager->onWindowShouldReposition(PositionInfo { profile, window->frame(), field->frame() });
        }));

    m_cancellables.push_back(
        observer->searchFieldValuePublisher()
            .throttle(kFieldValueThrottle, platform::reactive::MainQueueScheduler(m_environment.queue),
                platform::reactive::ThrottleKeep::latest)
            .print("searchFieldValuePublisher", outputStream(Tracewell::Logger::module(), Tracewell::LogLevel::verbose))
            .sink([weak = weak_from_this()](const std::optional<std::string>& value) {
                auto manager = weak.lock();
                if (!manager)
                    return;
                if (value && platform::foundation::characterCount(*value) >= kMinimumQueryLength)
                    manager->searchApplications(*value);
                else
                    manager->hide();
            }));
    return observer;
}

void BrivelExtensionManager::searchApplications(std::string query)
{
    const auto searchNumber = ++m_latestSearch;
    // Started here rather than posted to the pool: the request leaves without
    // waiting for a pool thread to wake, which on a busy machine costs a good
    // part of the search's time. The outcome still comes back through the
    // main queue, never inline.
    platform::concurrency::spawnStartingHere([weak = weak_from_this(), outcomes = m_outcomes,
                                                 search = m_environment.search, query = std::move(query), searchNumber]() {
        return runSearch(weak, outcomes, search, query, searchNumber);
    });
}

void BrivelExtensionManager::applySearchOutcome(
    std::uint64_t searchNumber, const std::string& query, std::vector<Application> applications)
{
    // A newer search or a hide came since this one was sent.
    if (searchNumber != m_latestSearch) {
        logger()->log(Tracewell::LogLevel::verbose, "BrivelExtension dropped the outcome of a superseded search");
        return;
    }
    if (applications.empty() || !m_currentTrackedApplication) {
        hide();
        return;
    }
    if (onWindowAction)
        onWindowAction(Show { query, std::move(applications), m_currentTrackedApplication });
}

void BrivelExtensionManager::turnedOff()
{
    hide();
    dropObservation();
    m_currentTrackedApplication = nullptr;
}

} // namespace BrivelExtension
