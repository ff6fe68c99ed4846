#include "BrivelExtension/accessibility/Observer.h"

#include "BrivelExtension/accessibility/AXErrorObject.h"

#include <cstdio>

namespace BrivelExtension {

namespace {

void received(const AXUIElement& element, const std::string& name, const std::shared_ptr<void>& context)
{
    if (!context)
        return;
    auto* observer = static_cast<Observer*>(context.get());
    auto notification = axNotification(name);
    if (!notification) {
        // The platform's plain process log: standard error.
        std::fprintf(stderr, "Unknown AX notification %s received\n", name.c_str());
        return;
    }
    observer->elementSubject().send({ AccessibilityItem { element }, *notification });
}

} // namespace

std::shared_ptr<Observer> Observer::create(pid_t pid,
    const platform::accessibility::Accessibility& accessibility, platform::dispatch::MainQueue& queue)
{
    auto created = accessibility.createObserver(pid, received);
    if (created.error != AXError::success)
        throw AXErrorObject(created.error);
    created.observer->addToMainQueue(queue);
    return std::shared_ptr<Observer>(new Observer(pid, std::move(created.observer)));
}

Observer::Observer(pid_t pid, std::unique_ptr<platform::accessibility::AXObserver> axObserver)
    : m_pid(pid)
    , m_axObserver(std::move(axObserver))
{
}

Observer::~Observer()
{
    m_axObserver->removeFromMainQueue();
}

} // namespace BrivelExtension
