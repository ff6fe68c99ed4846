/*
 * Keeps every element in one map from token to state, under a single mutex. A handle carries the
 * desktop, a pid and a token, and findLocked turns it back into state only while the element is
 * alive and its application is running. Script calls change that state and then post. post
 * gathers, under the lock, the live sinks registered on the element or on its application, and
 * delivers to them after releasing it. Reads can be failed or hooked per attribute, observer
 * creation per pid, and registration per notification.
 */
#include "platform/accessibility/inmemory/InMemoryDesktop.h"

#include <algorithm>
#include <utility>

namespace platform::accessibility {

namespace {

// An application's element has a fixed token built from its pid, so it can be rebuilt from the pid
// alone; other elements get numbered tokens from m_nextToken.
std::string applicationToken(pid_t pid)
{
    return "application:" + std::to_string(pid);
}

} // namespace

std::shared_ptr<InMemoryDesktop> InMemoryDesktop::create()
{
    // The constructor is private, so make_shared cannot reach it. Shared ownership is required
    // because every handle is built from shared_from_this().
    return std::shared_ptr<InMemoryDesktop>(new InMemoryDesktop());
}

bool InMemoryDesktop::isProcessTrusted()
{
    std::lock_guard lock(m_mutex);
    return m_trusted;
}

AXUIElement InMemoryDesktop::applicationElement(pid_t pid)
{
    // Builds a handle without checking that the application was added; reads through it fail until
    // addApplication(pid) is called.
    return AXUIElement(shared_from_this(), pid, applicationToken(pid));
}

// Caller holds m_mutex. Returns null for an element of another backend, for an unknown or
// destroyed token, or for one whose application was never added or has been removed.
InMemoryDesktop::Element* InMemoryDesktop::findLocked(const AXUIElement& element)
{
    if (!element.belongsTo(*this))
        return nullptr;
    auto found = m_elements.find(element.token());
    if (found == m_elements.end() || found->second.destroyed)
        return nullptr;
    auto application = m_applications.find(found->second.pid);
    if (application == m_applications.end() || !application->second)
        return nullptr;
    return &found->second;
}

CopiedAttributeValue InMemoryDesktop::copyAttributeValue(
    const AXUIElement& element, std::string_view attribute)
{
    // The hook is taken out of the element under the lock and run after the lock is released. It
    // therefore fires once, and it may call scripting methods that lock m_mutex again.
    std::function<void()> after;
    auto answer = [&]() -> CopiedAttributeValue {
        std::lock_guard lock(m_mutex);
        // The order of checks is trust, then validity, then forced failure, then presence. An
        // untrusted desktop answers apiDisabled even for invalid elements.
        if (!m_trusted)
            return { AXError::apiDisabled, std::nullopt };
        Element* found = findLocked(element);
        if (!found)
            return { AXError::invalidUIElement, std::nullopt };
        // The hook is consumed before the failure check, so it fires on a read that is made to
        // fail as well.
        if (auto hook = found->afterRead.find(attribute); hook != found->afterRead.end()) {
            after = std::move(hook->second);
            found->afterRead.erase(hook);
        }
        if (auto failure = found->failures.find(attribute); failure != found->failures.end())
            return { failure->second, std::nullopt };
        auto value = found->attributes.find(attribute);
        if (value == found->attributes.end())
            return { AXError::attributeUnsupported, std::nullopt };
        return { AXError::success, value->second };
    }();
    // Unlocked: the change scripts the desktop.
    if (after)
        after();
    return answer;
}

AXError InMemoryDesktop::canObserve(pid_t pid)
{
    std::lock_guard lock(m_mutex);
    // Returns the error set by failObserverCreation for pid, or success; whether the application
    // exists is not checked.
    if (auto failure = m_observerFailures.find(pid); failure != m_observerFailures.end())
        return failure->second;
    return AXError::success;
}

AXError InMemoryDesktop::addNotification(const std::shared_ptr<NotificationSink>& sink,
    const AXUIElement& element, const std::string& notification)
{
    std::lock_guard lock(m_mutex);
    // A forced failure for this notification takes precedence over element validity.
    if (auto failure = m_registrationFailures.find(notification); failure != m_registrationFailures.end())
        return failure->second;
    if (!findLocked(element))
        return AXError::invalidUIElement;
    // Nothing rejects a repeat, and each stored entry is delivered separately. identity keeps the
    // sink's address, so removal can match it without locking the weak pointer.
    m_registrations.push_back({ sink, sink.get(), element.token(), notification });
    return AXError::success;
}

AXError InMemoryDesktop::removeNotification(
    const NotificationSink& sink, const AXUIElement& element, const std::string& notification)
{
    std::lock_guard lock(m_mutex);
    // Removes only the first entry that matches the sink's address, token and notification.
    auto found
        = std::find_if(m_registrations.begin(), m_registrations.end(), [&](const Registration& registration) {
              return registration.identity == &sink && registration.elementToken == element.token()
                  && registration.notification == notification;
          });
    if (found == m_registrations.end())
        return AXError::notificationNotRegistered;
    m_registrations.erase(found);
    return AXError::success;
}

void InMemoryDesktop::setTrusted(bool trusted)
{
    std::lock_guard lock(m_mutex);
    m_trusted = trusted;
}

// insert_or_assign means that adding an application again replaces its element, which drops its
// windows, children and attributes.
AXUIElement InMemoryDesktop::makeElementLocked(pid_t pid, std::string token, std::string role)
{
    Element element;
    element.pid = pid;
    element.attributes.emplace("AXRole", std::move(role));
    m_elements.insert_or_assign(token, std::move(element));
    return AXUIElement(shared_from_this(), pid, std::move(token));
}

// Only builds a handle; it neither checks nor creates the token.
AXUIElement InMemoryDesktop::elementLocked(pid_t pid, const std::string& token)
{
    return AXUIElement(shared_from_this(), pid, token);
}

AXUIElement InMemoryDesktop::addApplication(pid_t pid)
{
    std::lock_guard lock(m_mutex);
    // True marks the application as running. removeApplication sets it to false but keeps the
    // entry, so its elements stay in m_elements while findLocked rejects them.
    m_applications[pid] = true;
    return makeElementLocked(pid, applicationToken(pid), "AXApplication");
}

void InMemoryDesktop::removeApplication(pid_t pid)
{
    std::lock_guard lock(m_mutex);
    if (auto application = m_applications.find(pid); application != m_applications.end())
        application->second = false;
}

void InMemoryDesktop::appendLocked(
    const AXUIElement& parent, const std::string& attribute, const AXUIElement& child)
{
    Element* found = findLocked(parent);
    if (!found)
        return;
    // operator[] creates the attribute when it is absent. A value of another type already there is
    // replaced by a one-item list.
    auto& value = found->attributes[attribute];
    if (auto* list = std::get_if<std::vector<AXUIElement>>(&value))
        list->push_back(child);
    else
        value = std::vector<AXUIElement> { child };
}

AXUIElement InMemoryDesktop::addWindow(pid_t pid, CGRect frame)
{
    std::lock_guard lock(m_mutex);
    // All new elements draw from one counter, so tokens never repeat; the first call gives
    // "element:1".
    AXUIElement window = makeElementLocked(pid, "element:" + std::to_string(m_nextToken++), "AXWindow");
    // makeElementLocked has just inserted this token, so at() finds it.
    auto& attributes = m_elements.at(window.token()).attributes;
    attributes.insert_or_assign("AXPosition", frame.origin);
    attributes.insert_or_assign("AXSize", frame.size);
    AXUIElement application = elementLocked(pid, applicationToken(pid));
    // If the application was never added or has been removed, appendLocked finds no parent, and
    // the window exists but appears in no list.
    appendLocked(application, "AXWindows", window);
    appendLocked(application, "AXChildren", window);
    return window;
}

AXUIElement InMemoryDesktop::addElement(const AXUIElement& parent, std::string role)
{
    std::lock_guard lock(m_mutex);
    // The element takes its parent's pid. If the parent is invalid, the element is still created,
    // just unattached.
    AXUIElement element
        = makeElementLocked(parent.pid(), "element:" + std::to_string(m_nextToken++), std::move(role));
    appendLocked(parent, "AXChildren", element);
    return element;
}

AXUIElement InMemoryDesktop::createElement(pid_t pid, std::string role)
{
    std::lock_guard lock(m_mutex);
    return makeElementLocked(pid, "element:" + std::to_string(m_nextToken++), std::move(role));
}

void InMemoryDesktop::setAttribute(const AXUIElement& element, std::string name, AttributeValue value)
{
    std::lock_guard lock(m_mutex);
    if (Element* found = findLocked(element)) {
        // Setting clears a forced failure of the same name, which ends a failAttribute.
        found->failures.erase(name);
        found->attributes.insert_or_assign(std::move(name), std::move(value));
    }
}

void InMemoryDesktop::removeAttribute(const AXUIElement& element, const std::string& name)
{
    std::lock_guard lock(m_mutex);
    if (Element* found = findLocked(element)) {
        found->failures.erase(name);
        found->attributes.erase(name);
    }
}

void InMemoryDesktop::failAttribute(const AXUIElement& element, const std::string& name, AXError error)
{
    std::lock_guard lock(m_mutex);
    // Like the other script calls, this does nothing for an invalid element.
    if (Element* found = findLocked(element))
        found->failures.insert_or_assign(name, error);
}

void InMemoryDesktop::afterNextRead(const AXUIElement& element, const std::string& name, std::function<void()> change)
{
    std::lock_guard lock(m_mutex);
    if (Element* found = findLocked(element))
        found->afterRead.insert_or_assign(name, std::move(change));
}

void InMemoryDesktop::failObserverCreation(pid_t pid, AXError error)
{
    std::lock_guard lock(m_mutex);
    // Success removes the entry, so canObserve answers success again.
    if (error == AXError::success)
        m_observerFailures.erase(pid);
    else
        m_observerFailures.insert_or_assign(pid, error);
}

void InMemoryDesktop::failRegistration(const std::string& notification, AXError error)
{
    std::lock_guard lock(m_mutex);
    if (error == AXError::success)
        m_registrationFailures.erase(notification);
    else
        m_registrationFailures.insert_or_assign(notification, error);
}

void InMemoryDesktop::post(const AXUIElement& element, const std::string& notification)
{
    struct Delivery {
        std::shared_ptr<NotificationSink> sink;
        AXUIElement registeredOn;
    };
    std::vector<Delivery> deliveries;
    {
        std::lock_guard lock(m_mutex);
        // A destroyed element still announces its own destruction.
        auto found = m_elements.find(element.token());
        auto application = m_applications.find(element.pid());
        // Unlike findLocked, this lets destroyed elements through. A removed application's
        // elements send nothing.
        if (!element.belongsTo(*this) || found == m_elements.end() || application == m_applications.end()
            || !application->second)
            return;
        const std::string appToken = applicationToken(element.pid());
        for (const auto& registration : m_registrations) {
            if (registration.notification != notification)
                continue;
            // Matches registrations on the element itself and on its application. A post about a
            // field of pid 42 reaches registrations on that field and on application 42, in the
            // order they were made.
            if (registration.elementToken != element.token() && registration.elementToken != appToken)
                continue;
            // Entries whose sink has expired are skipped but kept.
            if (auto sink = registration.sink.lock())
                deliveries.push_back(
                    { std::move(sink), elementLocked(element.pid(), registration.elementToken) });
        }
    }
    // Outside the lock: a sink may call back into the desktop.
    for (const auto& delivery : deliveries)
        delivery.sink->deliver(delivery.registeredOn, element, notification);
}

void InMemoryDesktop::setValue(const AXUIElement& element, std::string value)
{
    // The value is set before the post, so a callback that reads AXValue sees the new text. On a
    // destroyed element nothing is set, but the notification is still sent.
    setAttribute(element, "AXValue", std::move(value));
    post(element, "AXValueChanged");
}

void InMemoryDesktop::focusWindow(const AXUIElement& window)
{
    {
        std::lock_guard lock(m_mutex);
        AXUIElement application = elementLocked(window.pid(), applicationToken(window.pid()));
        if (Element* found = findLocked(application)) {
            // Focused and main window both become this window; the window itself gets no AXFocused
            // flag.
            found->attributes.insert_or_assign("AXFocusedWindow", window);
            found->attributes.insert_or_assign("AXMainWindow", window);
        }
    }
    post(window, "AXFocusedWindowChanged");
}

void InMemoryDesktop::focusElement(const AXUIElement& element)
{
    {
        std::lock_guard lock(m_mutex);
        AXUIElement application = elementLocked(element.pid(), applicationToken(element.pid()));
        Element* app = findLocked(application);
        if (!app)
            return;
        // The previous focus loses AXFocused only if it is still valid. The new element becomes
        // AXFocusedUIElement even when invalid, but only a valid one gets AXFocused set to true.
        auto previous = app->attributes.find("AXFocusedUIElement");
        if (previous != app->attributes.end()) {
            if (auto* before = std::get_if<AXUIElement>(&previous->second))
                if (Element* old = findLocked(*before))
                    old->attributes.insert_or_assign("AXFocused", false);
        }
        app->attributes.insert_or_assign("AXFocusedUIElement", element);
        if (Element* now = findLocked(element))
            now->attributes.insert_or_assign("AXFocused", true);
    }
    post(element, "AXFocusedUIElementChanged");
}

void InMemoryDesktop::moveWindow(const AXUIElement& window, CGPoint position)
{
    setAttribute(window, "AXPosition", position);
    post(window, "AXWindowMoved");
}

void InMemoryDesktop::resizeWindow(const AXUIElement& window, CGSize size)
{
    setAttribute(window, "AXSize", size);
    post(window, "AXWindowResized");
}

void InMemoryDesktop::destroyElement(const AXUIElement& element)
{
    {
        std::lock_guard lock(m_mutex);
        // Marks the element rather than erasing it, so that post below still finds the token and
        // observers hear of the destruction. Every later read fails.
        if (auto found = m_elements.find(element.token());
            found != m_elements.end() && element.belongsTo(*this))
            found->second.destroyed = true;
    }
    post(element, "AXUIElementDestroyed");
}

std::size_t InMemoryDesktop::registrationCount() const
{
    std::lock_guard lock(m_mutex);
    // Counts entries whose sink is still alive. Entries of released observers stay in
    // m_registrations until removeNotification drops them.
    return std::count_if(m_registrations.begin(), m_registrations.end(),
        [](const Registration& registration) { return !registration.sink.expired(); });
}

} // namespace platform::accessibility
