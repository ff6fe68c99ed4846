/*
 * Forwards each call to the one shared backend. createObserver asks the backend's canObserve first
 * and makes an observer over the same backend only on success; otherwise it returns that code with
 * a null observer.
 */
#include "platform/accessibility/Accessibility.h"

#include "platform/accessibility/Backend.h"

#include <utility>

namespace platform::accessibility {

Accessibility::Accessibility(std::shared_ptr<Backend> backend)
    : m_backend(std::move(backend))
{
}

bool Accessibility::isProcessTrusted() const
{
    return m_backend->isProcessTrusted();
}

AXUIElement Accessibility::createApplication(pid_t pid) const
{
    return m_backend->applicationElement(pid);
}

CreatedObserver Accessibility::createObserver(pid_t pid, AXObserver::Callback callback) const
{
    AXError error = m_backend->canObserve(pid);
    if (error != AXError::success)
        return { error, nullptr };
    return { AXError::success, std::make_unique<AXObserver>(m_backend, pid, std::move(callback)) };
}

} // namespace platform::accessibility
