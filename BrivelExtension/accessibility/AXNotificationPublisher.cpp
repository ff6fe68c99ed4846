#include "BrivelExtension/accessibility/AXNotificationPublisher.h"

#include "BrivelExtension/accessibility/AXErrorObject.h"

#include "platform/workspace/Workspace.h"

namespace BrivelExtension {

AXNotificationPublisher::Failure::Failure(Kind kind, std::optional<AXError> code)
    : m_kind(kind)
    , m_code(code)
{
    switch (kind) {
    case Kind::axObserverCreationFailed:
        m_description = "axObserverCreationFailed(" + description(*code) + ")";
        break;
    case Kind::misconfiguredNotificationSubscription:
        m_description = "misconfiguredNotificationSubscription(" + description(*code) + ")";
        break;
    case Kind::applicationNotFound:
        m_description = "applicationNotFound";
        break;
    case Kind::accessibilityAPIDisabled:
        m_description = "accessibilityAPIDisabled";
        break;
    }
}

std::shared_ptr<AXNotificationPublisher> AXNotificationPublisher::create(pid_t pid,
    const platform::accessibility::Accessibility& accessibility,
    const platform::workspace::Workspace& workspace, platform::dispatch::MainQueue& queue)
{
    if (!workspace.runningApplication(pid))
        throw Failure::applicationNotFound();
    if (!accessibility.isProcessTrusted())
        throw Failure::accessibilityAPIDisabled();
    auto created = accessibility.createObserver(
        pid, [](const AXUIElement& element, const std::string& name, const std::shared_ptr<void>& context) {
            if (!context)
                return;
            auto notification = axNotification(name);
            if (!notification)
                return;
            static_cast<AXNotificationPublisher*>(context.get())
                ->m_subject.send(Output { element, *notification });
        });
    if (created.error != AXError::success || !created.observer)
        throw Failure::axObserverCreationFailed(created.error);
    created.observer->addToMainQueue(queue);
    return std::shared_ptr<AXNotificationPublisher>(
        new AXNotificationPublisher(pid, std::move(created.observer)));
}

AXNotificationPublisher::AXNotificationPublisher(
    pid_t pid, std::unique_ptr<platform::accessibility::AXObserver> axObserver)
    : m_pid(pid)
    , m_axObserver(std::move(axObserver))
{
}

AXNotificationPublisher::~AXNotificationPublisher()
{
    m_axObserver->removeFromMainQueue();
}

} // namespace BrivelExtension
