#pragma once

// Accessibility: the entry to the desktop's accessibility API, over one
// backend. A cheap handle; copies share the backend.
//
// The program makes one at start-up with the backend of its desktop and hands
// it to what observes other applications; tests hand in an in-memory desktop.
//
//     Accessibility accessibility(desktop);
//     if (!accessibility.isProcessTrusted()) return;
//     AXUIElement application = accessibility.createApplication(pid);
//     auto created = accessibility.createObserver(pid, callback);
//
// Every member may be called from any thread.
//
// Reproduced from the desktop's accessibility API: element references compared
// by identity, attribute reads with the API's codes (AXError.h), observers per
// process with the registration codes, callbacks on the main thread, the
// trust check. Not reproduced: actions, setting attributes, parameterized
// attributes, the system-wide element, hit testing, messaging time-outs.

#include "platform/accessibility/AXError.h"
#include "platform/accessibility/AXObserver.h"
#include "platform/accessibility/AXUIElement.h"

#include <memory>
#include <sys/types.h>

namespace platform::accessibility {

struct CreatedObserver {
    AXError error = AXError::success;
    // Present only when `error` is success.
    std::unique_ptr<AXObserver> observer;
};

class Accessibility {
public:
    explicit Accessibility(std::shared_ptr<Backend> backend);

    // Whether this process may read and observe other processes.
    bool isProcessTrusted() const;
    // The application element of `pid`; never fails, reads of a process that
    // does not exist do.
    AXUIElement createApplication(pid_t pid) const;
    // An observer of `pid`'s notifications, or the code its creation failed
    // with.
    CreatedObserver createObserver(pid_t pid, AXObserver::Callback callback) const;

    const std::shared_ptr<Backend>& backend() const noexcept { return m_backend; }

private:
    std::shared_ptr<Backend> m_backend;
};

} // namespace platform::accessibility
