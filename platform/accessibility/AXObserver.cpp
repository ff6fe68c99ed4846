/*
 * Keeps one process's registrations in a shared core and mirrors them into the backend. Each add
 * or remove checks and changes the core first and asks the backend second, and a failed backend
 * add undoes the core's insert. The core is also the sink the backend reports to and holds the
 * queue set by addToMainQueue. The destructor invalidates it and removes from the backend every
 * key it still held.
 */
#include "platform/accessibility/AXObserver.h"

#include "platform/accessibility/Backend.h"
#include "platform/accessibility/detail/ObserverCore.h"

#include <utility>

namespace platform::accessibility {

AXObserver::AXObserver(std::shared_ptr<Backend> backend, pid_t pid, Callback callback)
    : m_backend(std::move(backend))
    , m_pid(pid)
    , m_core(std::make_shared<detail::ObserverCore>(std::move(callback)))
{
}

AXObserver::~AXObserver()
{
    for (const auto& key : m_core->invalidate())
        m_backend->removeNotification(*m_core, key.element, key.notification);
}

AXError AXObserver::addNotification(
    const AXUIElement& element, std::string_view notification, std::weak_ptr<void> context)
{
    // Elements of another process or of another backend are refused before anything is stored in
    // the core.
    if (element.pid() != m_pid || !element.belongsTo(*m_backend))
        return AXError::illegalArgument;
    detail::RegistrationKey key { element, std::string(notification) };
    // The core's insert is the duplicate check, so the backend never sees the same pair twice.
    if (!m_core->insert(key, std::move(context)))
        return AXError::notificationAlreadyRegistered;
    AXError result = m_backend->addNotification(m_core, element, key.notification);
    if (result != AXError::success)
        m_core->erase(key);
    return result;
}

AXError AXObserver::removeNotification(const AXUIElement& element, std::string_view notification)
{
    detail::RegistrationKey key { element, std::string(notification) };
    if (!m_core->erase(key))
        return AXError::notificationNotRegistered;
    return m_backend->removeNotification(*m_core, element, key.notification);
}

void AXObserver::addToMainQueue(dispatch::MainQueue& queue)
{
    m_core->setQueue(&queue);
}

void AXObserver::removeFromMainQueue()
{
    m_core->setQueue(nullptr);
}

} // namespace platform::accessibility
