/*
 * Publishes the tracked process as the running application whenever its focused window changes, as
 * long as the program is trusted for accessibility. create combines a PIDObserver's pid stream
 * with a trust stream, which is read once and read again on each status notification, and passes
 * each latest pair to follow. follow drops the previous accessibility observation and builds a new
 * one for that pid. Focused-window notifications are resolved through the workspace and sent on
 * m_subject. fail decides whether a failure drops only the current observation or ends the whole
 * stream.
 */
#include "BrivelExtension/tracking/SpotlightAppTracker.h"

#include "BrivelExtension/Destination.h"
#include "BrivelExtension/tracking/detail/ObservedPublisher.h"

#include "contracts/search-extension/NotificationNames.h"

#include "logging/Logger.h"

namespace BrivelExtension {

using namespace platform::reactive;
using platform::notifications::Notification;

namespace {

const std::shared_ptr<Tracewell::Logger>& trackerLogger()
{
    // Function-local static, so it is built on the first call and shared by spotlightTrace and
    // fail.
    static const auto logger = Tracewell::Logger::module()->subLogger("spotlight-tracker", {}, true);
    return logger;
}

const Destination& spotlightTrace()
{
    // Verbose-level destination for every print operator in the pipelines below.
    static const Destination stream = outputStream(trackerLogger(), Tracewell::LogLevel::verbose);
    return stream;
}

} // namespace

// The description reads m_subscriptionFailure, which works because that member is declared before
// m_description and so is initialised first. An inner failure whose what() is
// "applicationNotFound" gives "axSubscriptionFailed(applicationNotFound)", and no inner failure
// gives "processNotFound".
SpotlightAppTracker::Failure::Failure(
    Kind kind, std::optional<AXNotificationPublisher::Failure> subscriptionFailure)
    : m_kind(kind)
    , m_subscriptionFailure(std::move(subscriptionFailure))
    , m_description(m_subscriptionFailure
              ? "axSubscriptionFailed(" + std::string(m_subscriptionFailure->what()) + ")"
              : "processNotFound")
{
}

bool SpotlightAppTracker::Failure::isTransient() const noexcept
{
    // Any kind other than processNotFound comes from axSubscriptionFailed, whose factory always
    // sets the inner failure, so the dereference has a value. In that case only the publisher's
    // applicationNotFound counts as transient.
    return m_kind == Kind::processNotFound
        || m_subscriptionFailure->kind() == AXNotificationPublisher::Failure::Kind::applicationNotFound;
}

SpotlightAppTracker::SpotlightAppTracker(std::shared_ptr<PIDObserver> pidObserver,
    platform::accessibility::Accessibility accessibility, platform::workspace::Workspace workspace,
    platform::dispatch::MainQueue& queue)
    : m_spotlightPIDObserver(std::move(pidObserver))
    , m_accessibility(std::move(accessibility))
    , m_workspace(std::move(workspace))
    , m_queue(queue)
{
}

std::shared_ptr<SpotlightAppTracker> SpotlightAppTracker::create(std::shared_ptr<PIDObserver> pidObserver,
    platform::accessibility::Accessibility accessibility, platform::workspace::Workspace workspace,
    platform::dispatch::MainQueue& queue, StatusNotifications statusNotifications)
{
    // Built with new because the constructor is private and make_shared cannot reach it.
    // pidObserver is copied here because it is used again below.
    std::shared_ptr<SpotlightAppTracker> tracker(
        new SpotlightAppTracker(pidObserver, std::move(accessibility), std::move(workspace), queue));

    auto readTrust = [accessibility = tracker->m_accessibility] { return accessibility.isProcessTrusted(); };
    // Trust is read again on each notification, and the notification's contents are ignored. The
    // merged Just gives combineLatest a trust value at once, so the first pid does not wait for a
    // notification.
    auto trust = statusNotifications.map([readTrust](const Notification&) { return readTrust(); })
                     .merge(Just<bool>(readTrust()))
                     .print("searchExtentionAcessibilityStatusChanged", spotlightTrace());
    auto process
        = pidObserver->pidSubject().eraseToAnyPublisher().print("spotlightPID.observer", spotlightTrace());

    // combineLatest emits once both sides have a value and then on every change of either side.
    // Each status notification therefore yields a pair, and follow rebuilds the observation.
    tracker->m_pidSubscription
        = process.combineLatest(trust)
              .print("spotlightPID", spotlightTrace())
              .sink([weak = std::weak_ptr(tracker)](const std::pair<std::optional<pid_t>, bool>& pair) {
                  // The tracker owns this subscription, so a strong capture would form a cycle.
                  // Once the tracker is gone, pairs are dropped.
                  if (auto self = weak.lock())
                      self->follow(pair.first, pair.second);
              });

    // The pipeline is already subscribed, so the result of this first lookup reaches follow. When
    // no process is running, the observer starts polling for a launch.
    pidObserver->startObserving();
    if (!pidObserver->runningApplication())
        pidObserver->waitForRelaunch();
    return tracker;
}

SpotlightAppTracker::StatusNotifications SpotlightAppTracker::accessibilityStatusNotifications(
    platform::notifications::DistributedNotificationCenter& center, platform::dispatch::MainQueue& queue)
{
    // center and queue are captured by reference, so both must outlive every subscription to the
    // returned publisher.
    return detail::ObservedPublisher<Notification>([&center, &queue](
                                                       std::function<void(const Notification&)> send) {
        // Observer blocks run on the centre's thread; the tracker lives on
        // the main one.
        auto observer = center.addObserver(
            std::string(SearchExtensionInterface::searchExtentionAcessibilityStatusChanged),
            [&queue, send = std::move(send)](const Notification& notification) {
                queue.async([send, notification] { send(notification); });
            });
        return std::make_shared<platform::notifications::DistributedNotificationCenter::Observer>(
            std::move(observer));
    }).eraseToAnyPublisher();
}

void SpotlightAppTracker::follow(std::optional<pid_t> pid, bool trusted)
{
    // The observation of the pair before goes first, whatever comes next.
    m_notificationSubscription.cancel();
    // The previous pid's observation is released before any new one exists. A missing pid or
    // missing trust leaves the tracker idle until the next pair.
    m_notificationPublisher.reset();
    if (!pid || !trusted)
        return;

    std::shared_ptr<AXNotificationPublisher> publisher;
    try {
        // A throw here, for example an observer refused for this pid, goes to fail. There
        // applicationNotFound is transient and any other kind ends the stream.
        publisher = AXNotificationPublisher::create(*pid, m_accessibility, m_workspace, m_queue);
    } catch (const AXNotificationPublisher::Failure& failure) {
        fail(Failure::axSubscriptionFailed(failure));
        return;
    }
    auto application = m_accessibility.createApplication(*pid);
    AXError result = publisher->axObserver().addNotification(
        application, rawValue(AXNotification::focusedWindowChanged), publisher);
    // notificationAlreadyRegistered is accepted like success. Any other error becomes
    // misconfiguredNotificationSubscription, which is not transient.
    if (result != AXError::success && result != AXError::notificationAlreadyRegistered) {
        fail(Failure::axSubscriptionFailed(
            AXNotificationPublisher::Failure::misconfiguredNotificationSubscription(result)));
        return;
    }

    // Kept so the publisher lives exactly as long as this observation.
    m_notificationPublisher = publisher;
    m_notificationSubscription
        = AnyPublisher<AXNotificationPublisher::Output, AXNotificationPublisher::Failure>(publisher)
              .filter([](const AXNotificationPublisher::Output& pair) {
                  return pair.second == AXNotification::focusedWindowChanged;
              })
              .print("filtered", spotlightTrace())
              .tryMap([workspace = m_workspace, pid = *pid](const AXNotificationPublisher::Output&) {
                  // The lookup runs on every notification, so a process that ended after its
                  // notification was queued yields null and throws.
                  auto running = workspace.runningApplication(pid);
                  if (!running)
                      throw Failure::processNotFound();
                  return running;
              })
              .print("resolved-running-app", spotlightTrace())
              .catchError([](const AnyError&) { return Fail<Output, Failure>(Failure::processNotFound()); })
              .print("spotlightPID.appInfoStream", spotlightTrace())
              .sink(
                  [weak = weak_from_this()](const Completion<Failure>& completion) {
                      auto self = weak.lock();
                      // A normal finish is ignored. A failure goes to fail, which for
                      // processNotFound drops only this observation.
                      if (self && !completion.isFinished())
                          self->fail(completion.error());
                  },
                  [weak = weak_from_this()](const Output& running) {
                      if (auto self = weak.lock())
                          self->m_subject.send(running);
                  });
}

void SpotlightAppTracker::fail(const Failure& failure)
{
    // Only the current observation is dropped. m_pidSubscription stays, so the next pid or trust
    // change calls follow again.
    if (failure.isTransient()) {
        // The process is gone; the next pair (a relaunch, a status change)
        // starts over.
        trackerLogger()->log(Tracewell::LogLevel::warning,
            "Spotlight tracking skipped a process that is gone: " + std::string(failure.what()));
        m_notificationSubscription.cancel();
        m_notificationPublisher.reset();
        return;
    }
    m_notificationSubscription.cancel();
    m_notificationPublisher.reset();
    // The pid pipeline is cancelled as well, so no later pair restarts tracking, and the failure
    // ends the stream for subscribers.
    m_pidSubscription.cancel();
    m_subject.send(Completion<Failure>::failure(failure));
}

} // namespace BrivelExtension
