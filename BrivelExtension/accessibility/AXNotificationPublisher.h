#pragma once

// AXNotificationPublisher: the accessibility notifications of one process as
// a stream of (element, notification) pairs, for the Spotlight tracker.
//
// Made for a running process while the program is trusted; its owner
// registers (element, notification) pairs on `axObserver()` with the
// publisher itself as the context. Subscribing subscribes to its subject,
// which gets values only, on the main queue; a notification name the program
// does not know is dropped. Releasing the publisher stops delivery at once.
// Hand it to `AnyPublisher` as a `std::shared_ptr` to use the operators.
//
//     auto publisher = AXNotificationPublisher::create(pid, accessibility, workspace, queue);
//     publisher->axObserver().addNotification(application, "AXFocusedWindowChanged", publisher);
//     auto stream = AnyPublisher<AXNotificationPublisher::Output,
//     AXNotificationPublisher::Failure>(publisher);
//
// Made, used and released on the main thread.

#include "BrivelExtension/accessibility/AXNotification.h"

#include "platform/accessibility/AXObserver.h"
#include "platform/accessibility/Accessibility.h"
#include "platform/reactive/Publisher.h"

#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace platform::workspace {
class Workspace;
}

namespace BrivelExtension {

using platform::accessibility::AXError;
using platform::accessibility::AXUIElement;

class AXNotificationPublisher {
public:
    // Why a publisher could not be made or used. Thrown by `create`, and the
    // stream's failure type (the publisher itself never fails its stream). A
    // value (streams assign their failures), so not an error object.
    class Failure : public std::exception {
    public:
        enum class Kind {
            axObserverCreationFailed = 1,
            misconfiguredNotificationSubscription = 2,
            applicationNotFound = 3,
            accessibilityAPIDisabled = 4,
        };

        static Failure axObserverCreationFailed(AXError code)
        {
            return Failure(Kind::axObserverCreationFailed, code);
        }
        // Raised by owners whose registration failed.
        static Failure misconfiguredNotificationSubscription(AXError code)
        {
            return Failure(Kind::misconfiguredNotificationSubscription, code);
        }
        static Failure applicationNotFound() { return Failure(Kind::applicationNotFound, std::nullopt); }
        static Failure accessibilityAPIDisabled()
        {
            return Failure(Kind::accessibilityAPIDisabled, std::nullopt);
        }

        Kind kind() const noexcept { return m_kind; }
        // The carried code, for the first two kinds.
        std::optional<AXError> code() const noexcept { return m_code; }
        // "applicationNotFound", "axObserverCreationFailed(AXError.CannotComplete)", ...
        const char* what() const noexcept override { return m_description.c_str(); }

    private:
        Failure(Kind kind, std::optional<AXError> code);

        Kind m_kind;
        std::optional<AXError> m_code;
        std::string m_description;
    };

    using Output = std::pair<AXUIElement, AXNotification>;

    // Fails, in this order, with `applicationNotFound` when no running
    // application has `pid`, `accessibilityAPIDisabled` when the program is
    // not trusted, `axObserverCreationFailed` when the desktop refuses the
    // observer. Notifications arrive on `queue`.
    static std::shared_ptr<AXNotificationPublisher> create(pid_t pid,
        const platform::accessibility::Accessibility& accessibility,
        const platform::workspace::Workspace& workspace, platform::dispatch::MainQueue& queue);

    ~AXNotificationPublisher();
    AXNotificationPublisher(const AXNotificationPublisher&) = delete;
    AXNotificationPublisher& operator=(const AXNotificationPublisher&) = delete;

    pid_t pid() const noexcept { return m_pid; }
    platform::accessibility::AXObserver& axObserver() noexcept { return *m_axObserver; }

    void subscribe(platform::reactive::SubscriberPtr<Output, Failure> subscriber) const
    {
        m_subject.subscribe(std::move(subscriber));
    }

private:
    AXNotificationPublisher(pid_t pid, std::unique_ptr<platform::accessibility::AXObserver> axObserver);

    pid_t m_pid;
    std::unique_ptr<platform::accessibility::AXObserver> m_axObserver;
    platform::reactive::PassthroughSubject<Output, Failure> m_subject;
};

} // namespace BrivelExtension
