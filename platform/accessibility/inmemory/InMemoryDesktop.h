#pragma once

// InMemoryDesktop: a scriptable desktop for tests and the demo. Applications
// by process identifier, their windows and element trees, attribute values
// that the script changes, and the notifications a desktop would send for
// those changes.
//
//     auto desktop = InMemoryDesktop::create();
//     AXUIElement app = desktop->addApplication(42);
//     AXUIElement window = desktop->addWindow(42, { { 100, 50 }, { 1000, 700 } });
//     AXUIElement field = desktop->addElement(window, "AXTextField");
//     desktop->focusWindow(window);     // "AXFocusedWindowChanged"
//     desktop->setValue(field, "maps"); // "AXValueChanged"
//
// A notification about an element reaches the registrations made on that
// element and on its application, in the order they were made, on the
// scripting thread, before the scripting call returns (the observers then
// post to their queue). Elements of a removed application, and destroyed
// elements, fail every read with `invalidUIElement`. Reads of an attribute
// the element does not have fail with `attributeUnsupported`.
//
// Thread-safe: scripting and backend calls may come from any thread.

#include "platform/accessibility/Backend.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace platform::accessibility {

class InMemoryDesktop final : public Backend {
public:
    static std::shared_ptr<InMemoryDesktop> create();

    // Backend.
    bool isProcessTrusted() override;
    AXUIElement applicationElement(pid_t pid) override;
    CopiedAttributeValue copyAttributeValue(const AXUIElement& element, std::string_view attribute) override;
    AXError canObserve(pid_t pid) override;
    AXError addNotification(const std::shared_ptr<NotificationSink>& sink, const AXUIElement& element,
        const std::string& notification) override;
    AXError removeNotification(
        const NotificationSink& sink, const AXUIElement& element, const std::string& notification) override;

    // Script. Trusted from the start.
    void setTrusted(bool trusted);
    // Adds a running application (role "AXApplication") and returns its
    // element.
    AXUIElement addApplication(pid_t pid);
    // The application quits: its elements become invalid, its registrations
    // stay with their observers and hear nothing more.
    void removeApplication(pid_t pid);
    // A new window of `pid`'s application with the given frame, appended to
    // the application's "AXWindows" and "AXChildren".
    AXUIElement addWindow(pid_t pid, CGRect frame);
    // A new element with `role`, appended to `parent`'s "AXChildren".
    AXUIElement addElement(const AXUIElement& parent, std::string role);
    // A new element of `pid` with `role`, in no tree until placed.
    AXUIElement createElement(pid_t pid, std::string role);

    // Changes an attribute without notifying.
    void setAttribute(const AXUIElement& element, std::string name, AttributeValue value);
    void removeAttribute(const AXUIElement& element, const std::string& name);
    // Reads of `name` on `element` fail with `error` until set again.
    void failAttribute(const AXUIElement& element, const std::string& name, AXError error);
    // Runs `change` once, right after the next read of `name` on `element`
    // has taken its answer: what the user does while a reader's answer is on
    // its way. `change` may script the desktop.
    void afterNextRead(const AXUIElement& element, const std::string& name, std::function<void()> change);
    // Creating an observer of `pid` fails with `error` (success to undo).
    void failObserverCreation(pid_t pid, AXError error);
    // Registering `notification` fails with `error` (success to undo).
    void failRegistration(const std::string& notification, AXError error);

    // Sends `notification` about `element`.
    void post(const AXUIElement& element, const std::string& notification);
    // Changes that notify as a desktop does.
    void setValue(const AXUIElement& element, std::string value); // "AXValueChanged"
    void focusWindow(const AXUIElement& window); // "AXFocusedWindowChanged"
    void focusElement(const AXUIElement& element); // "AXFocusedUIElementChanged"
    void moveWindow(const AXUIElement& window, CGPoint position); // "AXWindowMoved"
    void resizeWindow(const AXUIElement& window, CGSize size); // "AXWindowResized"
    void destroyElement(const AXUIElement& element); // "AXUIElementDestroyed", then invalid

    // How many registrations observers hold now.
    std::size_t registrationCount() const;

private:
    InMemoryDesktop() = default;

    struct Element {
        pid_t pid = 0;
        bool destroyed = false;
        std::map<std::string, AttributeValue, std::less<>> attributes;
        std::map<std::string, AXError, std::less<>> failures;
        std::map<std::string, std::function<void()>, std::less<>> afterRead;
    };
    struct Registration {
        std::weak_ptr<NotificationSink> sink;
        const NotificationSink* identity;
        std::string elementToken;
        std::string notification;
    };

    AXUIElement makeElementLocked(pid_t pid, std::string token, std::string role);
    Element* findLocked(const AXUIElement& element);
    void appendLocked(const AXUIElement& parent, const std::string& attribute, const AXUIElement& child);
    AXUIElement elementLocked(pid_t pid, const std::string& token);

    mutable std::mutex m_mutex;
    // Guarded by m_mutex.
    bool m_trusted = true;
    std::unordered_map<std::string, Element> m_elements;
    std::map<pid_t, bool> m_applications;
    std::map<pid_t, AXError> m_observerFailures;
    std::map<std::string, AXError, std::less<>> m_registrationFailures;
    std::vector<Registration> m_registrations;
    std::uint64_t m_nextToken = 1;
};

} // namespace platform::accessibility
