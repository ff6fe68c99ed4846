#pragma once

// SpotlightAppTracker: Spotlight as an active application. Opening
// Spotlight's search window (a focused-window change of its process) is
// published as Spotlight's RunningApplication, whether or not the workspace
// reports an activation.
//
// It follows Spotlight's process through its PIDObserver and, while the
// program is trusted for accessibility, observes that process's focused
// window. Trust is read at creation and again on every status notification
// ("searchExtentionAcessibilityStatusChanged"), so a grant takes effect
// without a restart. Only the latest (process, trust) pair is observed: a new
// pair replaces the observation of the one before, so repeated status
// notifications cost nothing more.
//
// Failures: a process that is gone by the time it is looked up (it ended
// during set-up, or a notification came after it ended) is logged and
// tracking goes on with the next pair. Any other failure (the desktop refuses
// the observer or the registration) ends the stream with it, at once for
// later subscribers too.
//
//     auto tracker = SpotlightAppTracker::create(pidObserver, accessibility, workspace, queue,
//     statusNotifications); auto watch = AnyPublisher<SpotlightAppTracker::Output,
//     SpotlightAppTracker::Failure>(tracker).sink(...);
//
// Everything on the main thread. Values sent before anybody subscribes are
// lost.

#include "BrivelExtension/accessibility/AXNotificationPublisher.h"
#include "BrivelExtension/tracking/PIDObserver.h"

#include "platform/accessibility/Accessibility.h"
#include "platform/notifications/DistributedNotificationCenter.h"
#include "platform/notifications/Notification.h"
#include "platform/reactive/Publisher.h"
#include "platform/workspace/Workspace.h"

#include <exception>
#include <memory>
#include <optional>
#include <string>

namespace BrivelExtension {

class SpotlightAppTracker : public std::enable_shared_from_this<SpotlightAppTracker> {
public:
    // A value, as the publisher's failure is.
    class Failure : public std::exception {
    public:
        enum class Kind { axSubscriptionFailed = 1, processNotFound = 2 };

        static Failure axSubscriptionFailed(AXNotificationPublisher::Failure failure)
        {
            return Failure(Kind::axSubscriptionFailed, std::move(failure));
        }
        static Failure processNotFound() { return Failure(Kind::processNotFound, std::nullopt); }

        Kind kind() const noexcept { return m_kind; }
        // What the subscription failed with, for `axSubscriptionFailed`.
        const std::optional<AXNotificationPublisher::Failure>& subscriptionFailure() const noexcept
        {
            return m_subscriptionFailure;
        }
        // A failure that concerns one process that is gone, not the tracking.
        bool isTransient() const noexcept;
        // "processNotFound", "axSubscriptionFailed(applicationNotFound)", ...
        const char* what() const noexcept override { return m_description.c_str(); }

    private:
        Failure(Kind kind, std::optional<AXNotificationPublisher::Failure> subscriptionFailure);

        Kind m_kind;
        std::optional<AXNotificationPublisher::Failure> m_subscriptionFailure;
        std::string m_description;
    };

    using Output = std::shared_ptr<platform::workspace::RunningApplication>;
    using StatusNotifications
        = platform::reactive::AnyPublisher<platform::notifications::Notification, platform::reactive::Never>;

    // Subscribes its pipeline, then runs the observer's first lookup; when
    // that finds nothing, the observer polls for a launch.
    // `statusNotifications` must deliver on the main thread.
    static std::shared_ptr<SpotlightAppTracker> create(std::shared_ptr<PIDObserver> pidObserver,
        platform::accessibility::Accessibility accessibility, platform::workspace::Workspace workspace,
        platform::dispatch::MainQueue& queue, StatusNotifications statusNotifications);

    SpotlightAppTracker(const SpotlightAppTracker&) = delete;
    SpotlightAppTracker& operator=(const SpotlightAppTracker&) = delete;

    void subscribe(platform::reactive::SubscriberPtr<Output, Failure> subscriber) const
    {
        m_subject.subscribe(std::move(subscriber));
    }

    const std::shared_ptr<PIDObserver>& spotlightPIDObserver() const noexcept
    {
        return m_spotlightPIDObserver;
    }

    // The accessibility-status notifications of `center`, handed over to
    // `queue`: what the program passes as `statusNotifications`. Each
    // subscription observes the centre for as long as it lives.
    static StatusNotifications accessibilityStatusNotifications(
        platform::notifications::DistributedNotificationCenter& center, platform::dispatch::MainQueue& queue);

private:
    SpotlightAppTracker(std::shared_ptr<PIDObserver> pidObserver,
        platform::accessibility::Accessibility accessibility, platform::workspace::Workspace workspace,
        platform::dispatch::MainQueue& queue);

    void follow(std::optional<pid_t> pid, bool trusted);
    void fail(const Failure& failure);

    platform::reactive::PassthroughSubject<Output, Failure> m_subject;
    platform::reactive::AnyCancellable m_pidSubscription;
    std::shared_ptr<PIDObserver> m_spotlightPIDObserver;
    // The observation of the latest pair, and the publisher it listens to.
    std::shared_ptr<AXNotificationPublisher> m_notificationPublisher;
    platform::reactive::AnyCancellable m_notificationSubscription;
    platform::accessibility::Accessibility m_accessibility;
    platform::workspace::Workspace m_workspace;
    platform::dispatch::MainQueue& m_queue;
};

} // namespace BrivelExtension
