#pragma once

// AtspiDesktop: the accessibility layer over the desktop's accessibility bus
// (AT-SPI, through libatspi). Elements are the bus's accessibles, attributes
// are read from their roles, states, names, text and extents, and the
// notifications come from the bus's events.
//
//     Accessibility accessibility(AtspiDesktop::create());
//     if (!accessibility.isProcessTrusted()) return; // the bus is switched off
//
// Identity: an element's token is its bus name and object path; an
// application's is "application:<pid>", so that the element made from a
// process identifier and the one reached through a tree are equal. The
// backend keeps a bounded map from token to accessible; a token that was
// never handed out, was evicted, or whose accessible died reads as
// `invalidUIElement`.
//
// Threads: libatspi runs on one thread of its own (see detail/AtspiLoop.h);
// every member may be called from any thread and waits for its reply there.
// Notifications are handed to sinks on that thread, in the order the bus
// delivered the events. A call to an application that does not answer gives
// up after under a second and fails with `cannotComplete`.
//
// What the desktop cannot tell: "AXApplicationShown" is accepted and never
// sent (the bus has no hidden applications). Web content is not entered:
// a web document reads as having no children.

#include "platform/accessibility/Backend.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

namespace platform::accessibility {

namespace detail {
class AtspiState;
}

class AtspiDesktop final : public Backend {
public:
    // Errors of `create`, in this domain; the description says which bus
    // is missing and why.
    static constexpr std::string_view kErrorDomain = "AtspiDesktop";
    static constexpr std::int64_t kNoSessionBus = 1;
    static constexpr std::int64_t kNoAccessibilityBus = 2;

    // Throws a `foundation::Error` of `kErrorDomain` when the session bus or
    // the accessibility bus cannot be reached (the accessibility bus is
    // started on demand through the session bus, as on any desktop).
    static std::shared_ptr<AtspiDesktop> create();
    ~AtspiDesktop() override;

    AtspiDesktop(const AtspiDesktop&) = delete;
    AtspiDesktop& operator=(const AtspiDesktop&) = delete;

    // Backend.
    bool isProcessTrusted() override;
    AXUIElement applicationElement(pid_t pid) override;
    CopiedAttributeValue copyAttributeValue(const AXUIElement& element, std::string_view attribute) override;
    AXError canObserve(pid_t pid) override;
    AXError addNotification(const std::shared_ptr<NotificationSink>& sink, const AXUIElement& element,
        const std::string& notification) override;
    AXError removeNotification(
        const NotificationSink& sink, const AXUIElement& element, const std::string& notification) override;

    // Called on the backend's thread with the process identifier of each
    // application whose window becomes active, once per activation; null to
    // stop. For the workspace: this works without a window manager.
    void setActivationHandler(std::function<void(pid_t)> handler);

private:
    AtspiDesktop();

    // Touched only on the libatspi thread.
    std::unique_ptr<detail::AtspiState> m_state;
};

} // namespace platform::accessibility
