#pragma once

// Backend: what a desktop must provide for the accessibility layer. One
// implementation per folder (`inmemory/` now, the desktop's accessibility bus
// later); the code above the layer never names one. BACKENDS.md says how each
// operation maps and what a backend guarantees.
//
// The layer above keeps registrations, contexts, duplicate checks and the
// delivery onto the main queue; a backend only answers reads and reports the
// notifications it was asked for.
//
// Threads: every member may be called from any thread, concurrently.

#include "platform/accessibility/AXError.h"
#include "platform/accessibility/AXUIElement.h"

#include <memory>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace platform::accessibility {

// The receiving end of one observer's notifications, held weakly by the
// backend. `deliver` may be called from any thread, and returns at once.
class NotificationSink {
public:
    virtual ~NotificationSink() = default;

    // `notification` happened to `element`, and reaches this sink through its
    // registration of `notification` on `registeredOn` (the element itself,
    // or its application).
    virtual void deliver(
        const AXUIElement& registeredOn, const AXUIElement& element, const std::string& notification)
        = 0;
};

class Backend : public std::enable_shared_from_this<Backend> {
public:
    virtual ~Backend() = default;

    // Whether this process may read and observe other processes.
    virtual bool isProcessTrusted() = 0;

    // The application element of process `pid`; made whether or not the
    // process exists (reads of a missing one fail).
    virtual AXUIElement applicationElement(pid_t pid) = 0;

    virtual CopiedAttributeValue copyAttributeValue(const AXUIElement& element, std::string_view attribute)
        = 0;

    // Whether an observer of process `pid` can be made; success or the code
    // creation fails with.
    virtual AXError canObserve(pid_t pid) = 0;

    // Starts reporting `notification` of `element` (of the element and, for
    // an application element, of every element of that application) to
    // `sink`. Called once per (sink, element, notification) until removed.
    virtual AXError addNotification(const std::shared_ptr<NotificationSink>& sink, const AXUIElement& element,
        const std::string& notification)
        = 0;
    // Stops what `addNotification` started; once it returns, `sink` gets no
    // more of it.
    virtual AXError removeNotification(
        const NotificationSink& sink, const AXUIElement& element, const std::string& notification)
        = 0;
};

} // namespace platform::accessibility
