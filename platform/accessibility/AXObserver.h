#pragma once

// AXObserver: one process's accessibility notifications, delivered on the
// main queue.
//
// Made for a process with `Accessibility::createObserver`; its owner then
// registers (element, notification) pairs with a context, and adds the
// observer to the main queue. Each notification of a registered pair calls
// the observer's callback on the main thread with the element it happened to
// (for a registration on an application: the element inside it), the
// notification's name and the registration's context.
//
//     auto created = accessibility.createObserver(pid, [](const AXUIElement& element,
//                                                         const std::string& name,
//                                                         const std::shared_ptr<void>& context) {
//         if (auto self = std::static_pointer_cast<Watcher>(context)) self->handle(element, name);
//     });
//     created.observer->addNotification(application, "AXFocusedWindowChanged", weakWatcher);
//     created.observer->addToMainQueue(queue);
//
// Reproduced from the desktop's observers: registering a pair twice answers
// `notificationAlreadyRegistered` (-25209), removing a pair that is not there
// `notificationNotRegistered` (-25210); notifications of one observer arrive
// in the order the desktop reported them; none arrives while the observer is
// not on a queue. Stronger than the desktop's: the context is held weakly
// (a callback whose context is gone gets a null one), and once a pair is
// removed, the observer taken off its queue or released, no callback for it
// runs, even one already posted to the queue.
//
// Threads: made, registered, added, removed and released on the main
// thread; the backend reports from any thread, and the callback runs on the
// main thread only.

#include "platform/accessibility/AXError.h"
#include "platform/accessibility/AXUIElement.h"

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace platform::dispatch {
class MainQueue;
}

namespace platform::accessibility {

namespace detail {
class ObserverCore;
}

class AXObserver {
public:
    using Callback = std::function<void(
        const AXUIElement& element, const std::string& notification, const std::shared_ptr<void>& context)>;

    AXObserver(std::shared_ptr<Backend> backend, pid_t pid, Callback callback);
    // Removes every registration and takes the observer off its queue.
    ~AXObserver();
    AXObserver(const AXObserver&) = delete;
    AXObserver& operator=(const AXObserver&) = delete;

    pid_t pid() const noexcept { return m_pid; }

    // Registers `notification` on `element`, an element of this observer's
    // process. The context is held weakly and handed to the callback.
    AXError addNotification(
        const AXUIElement& element, std::string_view notification, std::weak_ptr<void> context);
    AXError removeNotification(const AXUIElement& element, std::string_view notification);

    // The run-loop source: notifications are delivered on `queue` from now
    // on, until `removeFromMainQueue`. The queue must outlive the observer or
    // the removal.
    void addToMainQueue(dispatch::MainQueue& queue);
    void removeFromMainQueue();

private:
    std::shared_ptr<Backend> m_backend;
    pid_t m_pid;
    std::shared_ptr<detail::ObserverCore> m_core;
};

} // namespace platform::accessibility
