#pragma once

// Observer: the accessibility notifications of one process as a stream of
// (element, notification) pairs, for the search-field observer.
//
// It registers nothing by itself: its owner registers (element, notification)
// pairs on `axObserver()`, passing the Observer itself as the context, and
// removes them again. Each notification of a registered pair whose name the
// program knows is sent on `elementSubject()`, on the main thread; an unknown
// name is logged and sent nowhere. Releasing the Observer stops delivery at
// once, even of notifications already on their way.
//
//     auto observer = Observer::create(pid, accessibility, queue); // throws AXErrorObject
//     observer->axObserver().addNotification(application, "AXFocusedWindowChanged", observer);
//     auto watch = observer->elementSubject().sink([](const auto& pair) { ... });
//
// Made, used and released on the main thread.

#include "BrivelExtension/accessibility/AXNotification.h"
#include "BrivelExtension/accessibility/AccessibilityItem.h"

#include "platform/accessibility/AXObserver.h"
#include "platform/accessibility/Accessibility.h"
#include "platform/reactive/Publisher.h"

#include <memory>
#include <utility>

namespace platform::dispatch {
class MainQueue;
}

namespace BrivelExtension {

class Observer {
public:
    using ElementSubject
        = platform::reactive::PassthroughSubject<std::pair<AccessibilityItem, AXNotification>>;

    // An observer of `pid` whose notifications arrive on `queue`. Throws
    // `AXErrorObject` with the desktop's code when the desktop refuses.
    static std::shared_ptr<Observer> create(pid_t pid,
        const platform::accessibility::Accessibility& accessibility, platform::dispatch::MainQueue& queue);

    ~Observer();
    Observer(const Observer&) = delete;
    Observer& operator=(const Observer&) = delete;

    // Never fails, never completes.
    const ElementSubject& elementSubject() const noexcept { return m_elementSubject; }
    pid_t pid() const noexcept { return m_pid; }
    platform::accessibility::AXObserver& axObserver() noexcept { return *m_axObserver; }

private:
    Observer(pid_t pid, std::unique_ptr<platform::accessibility::AXObserver> axObserver);

    ElementSubject m_elementSubject;
    pid_t m_pid;
    std::unique_ptr<platform::accessibility::AXObserver> m_axObserver;
};

} // namespace BrivelExtension
