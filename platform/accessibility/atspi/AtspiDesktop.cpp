/*
 * Implements the backend over the AT-SPI accessibility bus through libatspi. AtspiDesktop first
 * checks that a session bus and an accessibility bus can be reached, then builds an AtspiState on
 * the shared AtspiLoop's thread. Every read and registration runs there through the loop's run or
 * call. AtspiState keeps a bounded map from tokens to accessibles, per-process application, focus
 * and active-window tracking, cached extents and values, and the registration list. libatspi's
 * events come in through onEvent, are turned into notification names and handed to matching sinks,
 * while exit watches and a geometry poll add notifications the bus does not send.
 */
#include "platform/accessibility/atspi/AtspiDesktop.h"

#include "platform/accessibility/atspi/detail/AtspiLoop.h"
#include "platform/accessibility/atspi/detail/AtspiMapping.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/MissingSessionBus.h"

#include <atspi/atspi.h>
#include <dbus/dbus.h>
#include <glib-unix.h>
#include <sdbus-c++/sdbus-c++.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <list>
#include <map>
#include <optional>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <unordered_map>
#include <vector>

namespace platform::accessibility {

using foundation::CGRect;

namespace detail {

namespace {

// Application tokens are this prefix followed by the pid; tokens of every other element are the
// bus name followed by the object path (see tokenOf).
constexpr std::string_view kApplicationPrefix = "application:";
// The object path of an application's root accessible, which tokenOf maps to the application token
// instead of a path token.
constexpr const char* kRootPath = "/org/a11y/atspi/accessible/root";
// Enough for every element the program holds at once (a window, a field,
// their ancestors) many times over; older ones are dropped first.
constexpr std::size_t kElementBound = 4096;
// Nodes visited when looking for the focused element without the bus's
// collection matching.
constexpr int kFocusSearchBudget = 2000;
// How often windows with move or resize registrations are looked at.
constexpr unsigned kGeometryPollMs = 200;
// How long the text read as a text change arrives answers reads of the
// element's value: the program reads it right after the notification.
constexpr auto kFreshValueLifetime = std::chrono::seconds(1);
// How long an element's extents read for its position also answer a read of
// its size (or the reverse), while no event came in between.
constexpr auto kExtentsLifetime = std::chrono::milliseconds(50);

// The only notification names add accepts; any other answers notificationUnsupported before the
// element is resolved.
constexpr std::array kNotifications = {
    "AXFocusedWindowChanged",
    "AXFocusedUIElementChanged",
    "AXWindowMoved",
    "AXWindowResized",
    "AXWindowMiniaturized",
    "AXWindowDeminiaturized",
    "AXApplicationShown",
    "AXUIElementDestroyed",
    "AXValueChanged",
};

// The event types the listener is registered for in the constructor and deregistered from in the
// destructor; handle turns them into notification names.
constexpr std::array kEventTypes = {
    "object:state-changed:focused",
    "object:state-changed:active",
    "object:state-changed:defunct",
    "object:text-changed",
    "object:bounds-changed",
    "window:activate",
    "window:move",
    "window:resize",
    "window:minimize",
    "window:restore",
    "window:destroy",
};

// Owns one GObject reference.
struct Ref {
    // Takes over an existing reference and adds none: callers that keep their own pass
    // g_object_ref(x), as remember and lookUp do.
    explicit Ref(gpointer object = nullptr)
        : object(object)
    {
    }
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
    Ref(Ref&& other) noexcept
        : object(std::exchange(other.object, nullptr))
    {
    }
    // The swap hands this object's old reference to other, whose destructor then releases it.
    Ref& operator=(Ref&& other) noexcept
    {
        std::swap(object, other.object);
        return *this;
    }
    ~Ref()
    {
        if (object)
            g_object_unref(object);
    }
    gpointer object;
};

// Collects a GError through out() and frees it on destruction; its bool tells whether the call
// reported one.
struct GErrorOwner {
    GError* error = nullptr;
    ~GErrorOwner()
    {
        if (error)
            g_error_free(error);
    }
    GError** out() { return &error; }
    explicit operator bool() const { return error != nullptr; }
};

// Copies and frees a string libatspi hands over. A null string becomes empty, so a failed call
// looks like an empty name here and callers check the error separately.
std::string takeString(gchar* text)
{
    std::string result = text ? text : "";
    g_free(text);
    return result;
}

AtspiAccessible* accessibleOf(const Ref& ref)
{
    return static_cast<AtspiAccessible*>(ref.object);
}

// Reads the bus name cached on the object's application, without a bus call; empty when the
// accessible has no application.
std::string busNameOf(AtspiAccessible* accessible)
{
    AtspiObject* object = ATSPI_OBJECT(accessible);
    return object->app && object->app->bus_name ? object->app->bus_name : "";
}

// A state set that cannot be read counts as defunct, so an element whose states are unreadable is
// treated as gone.
bool isDefunct(AtspiAccessible* accessible)
{
    Ref states(atspi_accessible_get_state_set(accessible));
    return !states.object
        || atspi_state_set_contains(static_cast<AtspiStateSet*>(states.object), ATSPI_STATE_DEFUNCT);
}

// Unlike isDefunct, a missing state set here means the state is absent.
bool hasState(AtspiAccessible* accessible, AtspiStateType state)
{
    Ref states(atspi_accessible_get_state_set(accessible));
    return states.object && atspi_state_set_contains(static_cast<AtspiStateSet*>(states.object), state);
}

// An element's object attributes, fetched in one call.
class ObjectAttributes {
public:
    // m_error is declared before m_table, so it is already constructed when this call writes into
    // it.
    explicit ObjectAttributes(AtspiAccessible* accessible)
        : m_table(atspi_accessible_get_attributes(accessible, m_error.out()))
    {
    }
    ObjectAttributes(const ObjectAttributes&) = delete;
    ObjectAttributes& operator=(const ObjectAttributes&) = delete;
    ~ObjectAttributes()
    {
        if (m_table)
            g_hash_table_unref(m_table);
    }

    // The call failed: the element is gone or its application did not answer.
    bool failed() const { return bool(m_error); }

    // A missing table or a missing key gives nullopt; a present but empty value gives an empty
    // string.
    std::optional<std::string> operator[](const char* name) const
    {
        if (!m_table)
            return std::nullopt;
        if (auto* value = static_cast<const char*>(g_hash_table_lookup(m_table, name)))
            return std::string(value);
        return std::nullopt;
    }

private:
    GErrorOwner m_error;
    GHashTable* m_table;
};

// Elements without a component interface have no extents.
std::optional<CGRect> extentsOf(AtspiAccessible* accessible, AtspiCoordType type)
{
    Ref component(atspi_accessible_get_component_iface(accessible));
    if (!component.object)
        return std::nullopt;
    GErrorOwner error;
    AtspiRect* rect
        = atspi_component_get_extents(static_cast<AtspiComponent*>(component.object), type, error.out());
    if (!rect)
        return std::nullopt;
    CGRect result { { double(rect->x), double(rect->y) }, { double(rect->width), double(rect->height) } };
    // The rect is freed before the error is looked at, so a rect that came with an error is still
    // released, and only then dropped.
    g_boxed_free(ATSPI_TYPE_RECT, rect);
    if (error)
        return std::nullopt;
    return result;
}

// Every child of an application is one of its top-level windows, whatever
// role its toolkit gives it (Qt's plain widgets are panels or fillers).
bool isWindow(AtspiAccessible* accessible, AtspiRole role)
{
    if (isWindowRole(role))
        return true;
    // An application itself is never one of its windows.
    if (role == ATSPI_ROLE_APPLICATION)
        return false;
    // Any other element whose parent is an application counts as a window, whatever its role; this
    // costs two bus calls.
    Ref parent(atspi_accessible_get_parent(accessible, nullptr));
    return parent.object
        && atspi_accessible_get_role(accessibleOf(parent), nullptr) == ATSPI_ROLE_APPLICATION;
}

// libatspi talks to each application over a connection of its own, which it
// has the process's default main context watch: in the program that is the
// GUI thread's (Qt runs GLib's), which then woke for every reply and ran
// libatspi's reply handlers beside the backend's thread. Each such
// connection is moved to the backend's context as soon as it is seen; the
// mark on the connection tells a moved one from a new one at the same
// address.
void adoptConnection(AtspiApplication* application, GMainContext* context)
{
    // The slot is allocated once and shared by every connection; if allocation fails, no
    // connection is moved.
    static dbus_int32_t adoptedSlot = -1;
    if (!application || !application->bus || !context)
        return;
    if (adoptedSlot == -1 && !dbus_connection_allocate_data_slot(&adoptedSlot))
        return;
    // The stored mark is the context itself, so a connection already moved to this context is left
    // alone, while one marked for a different context is set up again.
    if (dbus_connection_get_data(application->bus, adoptedSlot) == context)
        return;
    atspi_dbus_connection_setup_with_g_main(application->bus, context);
    dbus_connection_set_data(application->bus, adoptedSlot, context, nullptr);
}

void adoptConnection(AtspiAccessible* accessible, GMainContext* context)
{
    // Same, for the connection of the accessible's application.
    adoptConnection(ATSPI_OBJECT(accessible)->app, context);
}

} // namespace

// Built and used on the AtspiLoop's thread: the desktop reaches it only through the loop, and the
// sources it attaches go to that thread's default context.
class AtspiState {
public:
    // One add call. The element is kept as token and pid, and the sink weakly, beside its raw
    // address.
    struct Registration {
        std::weak_ptr<NotificationSink> sink;
        // remove matches a sink by this address, so it finds the registration even after the weak
        // pointer has expired.
        const NotificationSink* identity;
        std::string elementToken;
        pid_t pid;
        std::string notification;
    };

    explicit AtspiState(std::weak_ptr<Backend> owner);
    ~AtspiState();

    std::shared_ptr<Backend> backend() const { return m_owner.lock(); }

    AXUIElement remember(const std::shared_ptr<Backend>& backend, AtspiAccessible* accessible, pid_t pid);
    std::optional<Ref> resolve(const AXUIElement& element);
    // A reference of its own to the accessible of `token`: calls to the bus
    // may deliver events that drop the map's.
    std::optional<Ref> lookUp(const std::string& token);
    std::optional<Ref> application(pid_t pid);

    CopiedAttributeValue read(
        const std::shared_ptr<Backend>& backend, const AXUIElement& element, std::string_view attribute);

    AXError add(const std::shared_ptr<NotificationSink>& sink, const AXUIElement& element,
        const std::string& notification);
    AXError remove(const NotificationSink& sink, const AXUIElement& element, const std::string& notification);

    static void onEvent(AtspiEvent* event, void* data);

    // Called with the pid when a window activation is seen, once per newly activated window; set
    // through setActivationHandler on the loop thread.
    std::function<void(pid_t)> activationHandler;

private:
    pid_t pidOf(AtspiAccessible* accessible);
    std::string tokenOf(AtspiAccessible* accessible, pid_t pid);
    void forget(const std::string& token);
    void forgetProcess(pid_t pid);
    CopiedAttributeValue failure(const AXUIElement& element, AtspiAccessible* accessible);
    std::vector<AXUIElement> children(
        const std::shared_ptr<Backend>& backend, AtspiAccessible* accessible, pid_t pid);
    CopiedAttributeValue focusedElement(
        const std::shared_ptr<Backend>& backend, pid_t pid, AtspiAccessible* application);
    CopiedAttributeValue focusedWindow(
        const std::shared_ptr<Backend>& backend, pid_t pid, AtspiAccessible* application);
    CopiedAttributeValue windows(
        const std::shared_ptr<Backend>& backend, pid_t pid, AtspiAccessible* application);
    std::optional<CGRect> screenExtents(AtspiAccessible* accessible);
    std::optional<CGRect> elementExtents(const AXUIElement& element, AtspiAccessible* accessible);
    CopiedAttributeValue value(const AXUIElement& element, AtspiAccessible* accessible);
    void refreshValue(const AXUIElement& element, AtspiAccessible* accessible);
    void forgetValues(pid_t pid);
    void handle(const std::shared_ptr<Backend>& backend, AtspiEvent* event);
    // Whether any sink was given a notification.
    bool deliver(const std::shared_ptr<Backend>& backend, const AXUIElement& element,
        const std::vector<std::string>& notifications);
    void watchExit(pid_t pid);
    void processExited(pid_t pid);
    void watchGeometry(const AXUIElement& window, AtspiAccessible* accessible);
    bool checkGeometry();

    // An element the map holds a reference to, and its place in m_order, so remember and resolve
    // can move it to the back in constant time.
    struct Entry {
        Ref accessible;
        std::list<std::string>::iterator position;
    };
    // A pidfd and the GLib source watching it; both are released when the process exits or when
    // the state is destroyed.
    struct ExitWatch {
        int fd = -1;
        GSource* source = nullptr;
    };
    using Clock = std::chrono::steady_clock;
    // An element's text as read right after its latest text change, when a
    // sink was told of that change: the read that follows the notification
    // is answered from here instead of the bus.
    struct FreshValue {
        pid_t pid = 0;
        // Lets refreshValue tell whether a newer change replaced the entry while its own read
        // waited on the bus.
        std::uint64_t generation = 0;
        // Null until the read lands; value() then goes to the bus.
        std::optional<std::string> text;
        Clock::time_point readAt;
    };
    // The last reading of elementExtents, good for one more read of the same token.
    struct LastExtents {
        std::string token;
        CGRect extents;
        std::uint64_t events = 0;
        Clock::time_point readAt;
    };

    std::weak_ptr<Backend> m_owner;
    AtspiEventListener* m_listener = nullptr;
    // Least recently used first.
    std::list<std::string> m_order;
    std::unordered_map<std::string, Entry> m_elements;
    // Process id by application bus name, filled by pidOf so later events skip the process-id
    // call.
    std::unordered_map<std::string, pid_t> m_pidByBus;
    // Application accessibles by pid, each holding its own reference; application() checks them
    // for defunct before handing one out.
    std::map<pid_t, Ref> m_applications;
    // Token of the element of the latest focus event per pid, consulted first by focusedElement.
    std::map<pid_t, std::string> m_focusedByPid;
    // Token of the window of the latest activation per pid, consulted by focusedWindow.
    std::map<pid_t, std::string> m_activeWindowByPid;
    // Last known screen extents per window token: the before of both bounds events and the
    // geometry poll.
    std::unordered_map<std::string, CGRect> m_windowExtents;
    std::unordered_map<std::string, FreshValue> m_values;
    std::uint64_t m_valueGeneration = 0;
    // Events handled so far; cached extents are good only while none came.
    std::uint64_t m_events = 0;
    std::optional<LastExtents> m_lastExtents;
    std::vector<Registration> m_registrations;
    std::map<pid_t, ExitWatch> m_exitWatches;
    // The window last reported to the activation handler: a toolkit sends
    // both of the bus's activation events for one activation.
    std::string m_lastActivated;
    // Polls the extents of windows with move or resize registrations, for
    // toolkits that send no bounds events for windows. Null while none.
    GSource* m_geometryTimer = nullptr;
    // Looks, before each wait of the backend's loop, for applications whose
    // connection libatspi has just opened (see adoptConnection).
    GSource* m_adopter = nullptr;
    // The desktop accessible, whose cached child list the adopter walks before each wait.
    Ref m_desktop;
};

AtspiState::AtspiState(std::weak_ptr<Backend> owner)
    : m_owner(std::move(owner))
{
    // The listener's data is this state, so it has to be deregistered before the state goes, which
    // the destructor does first.
    m_listener = atspi_event_listener_new(&AtspiState::onEvent, this, nullptr);
    for (const char* type : kEventTypes)
        atspi_event_listener_register(m_listener, type, nullptr);

    m_desktop = Ref(atspi_get_desktop(0));
    // GSource is the first member, so the source pointer GLib hands back can be cast to the whole
    // struct.
    struct Adopter {
        GSource source;
        AtspiState* state;
    };
    // The prepare function does all the work. It asks for no timeout and returns FALSE, as check
    // does, so dispatch never runs. On each iteration of the context, it walks the desktop's
    // cached children and moves any newly opened connection to this context.
    static GSourceFuncs adopterFunctions = {
        [](GSource* source, gint* timeout) -> gboolean {
            *timeout = -1;
            auto* desktop = accessibleOf(reinterpret_cast<Adopter*>(source)->state->m_desktop);
            GMainContext* context = g_source_get_context(source);
            // desktop->children is libatspi's cached array, read without a bus call; a missing
            // array makes the walk empty.
            for (guint index = 0; desktop && desktop->children && index < desktop->children->len; ++index)
                adoptConnection(static_cast<AtspiAccessible*>(g_ptr_array_index(desktop->children, index)), context);
            return FALSE;
        },
        [](GSource*) -> gboolean { return FALSE; },
        [](GSource*, GSourceFunc, gpointer) -> gboolean { return G_SOURCE_CONTINUE; },
        nullptr,
        nullptr,
        nullptr,
    };
    // Allocated with room for the state pointer after the GSource header.
    m_adopter = g_source_new(&adopterFunctions, sizeof(Adopter));
    reinterpret_cast<Adopter*>(m_adopter)->state = this;
    // Attached to the thread-default context of the thread building the state, which is also the
    // context adoptConnection is given elsewhere.
    g_source_attach(m_adopter, g_main_context_get_thread_default());
}

AtspiState::~AtspiState()
{
    // Deregistered first, so no later event calls onEvent with this state while it is taken apart.
    for (const char* type : kEventTypes)
        atspi_event_listener_deregister(m_listener, type, nullptr);
    g_object_unref(m_listener);
    // Each source is destroyed and then unreferenced: destroy detaches it from the context, and
    // unref drops the state's own reference.
    g_source_destroy(m_adopter);
    g_source_unref(m_adopter);
    if (m_geometryTimer) {
        g_source_destroy(m_geometryTimer);
        g_source_unref(m_geometryTimer);
    }
    for (auto& [pid, watch] : m_exitWatches) {
        g_source_destroy(watch.source);
        g_source_unref(watch.source);
        // The pidfd is closed after the source that watched it.
        close(watch.fd);
    }
}

// Cached by bus name, so only the first accessible of an application costs a bus call. A failed
// call or a non-positive pid gives 0, which is not cached, and callers drop events and elements
// with it.
pid_t AtspiState::pidOf(AtspiAccessible* accessible)
{
    std::string bus = busNameOf(accessible);
    if (auto found = m_pidByBus.find(bus); found != m_pidByBus.end())
        return found->second;
    GErrorOwner error;
    pid_t pid = static_cast<pid_t>(atspi_accessible_get_process_id(accessible, error.out()));
    if (error || pid <= 0)
        return 0;
    m_pidByBus.emplace(bus, pid);
    return pid;
}

std::string AtspiState::tokenOf(AtspiAccessible* accessible, pid_t pid)
{
    const char* path = ATSPI_OBJECT(accessible)->path;
    // The root path maps to the application token, so an element from applicationElement and one
    // reached over the bus compare equal.
    if (path && std::strcmp(path, kRootPath) == 0)
        return std::string(kApplicationPrefix) + std::to_string(pid);
    // For example, bus name ":1.42" and path "/org/a11y/atspi/accessible/17" give
    // ":1.42/org/a11y/atspi/accessible/17".
    return busNameOf(accessible) + (path ? path : "");
}

// Turns an accessible into a handle and keeps a reference for later resolves. Applications go to
// m_applications, which has no bound. Other elements join the back of the LRU list, or move there
// when already known.
AXUIElement AtspiState::remember(
    const std::shared_ptr<Backend>& backend, AtspiAccessible* accessible, pid_t pid)
{
    std::string token = tokenOf(accessible, pid);
    if (token.starts_with(kApplicationPrefix)) {
        // A known application keeps its first accessible; a new one for the same pid is not
        // stored.
        if (!m_applications.contains(pid))
            m_applications.emplace(pid, Ref(g_object_ref(accessible)));
        return AXUIElement(backend, pid, std::move(token));
    }
    if (auto found = m_elements.find(token); found != m_elements.end()) {
        m_order.splice(m_order.end(), m_order, found->second.position);
    } else {
        m_order.push_back(token);
        m_elements.emplace(token, Entry { Ref(g_object_ref(accessible)), std::prev(m_order.end()) });
        // Going past the bound drops the least recently used element, so the map holds at most
        // kElementBound entries after each call. Handles to a dropped element no longer resolve
        // and answer invalidUIElement.
        if (m_elements.size() > kElementBound)
            forget(m_order.front());
    }
    return AXUIElement(backend, pid, std::move(token));
}

// Drops the element's cached extents and value with it. Unknown tokens are ignored, so a second
// call does nothing.
void AtspiState::forget(const std::string& token)
{
    auto found = m_elements.find(token);
    if (found == m_elements.end())
        return;
    // The list entry is erased through the stored iterator before the map entry holding that
    // iterator goes.
    m_order.erase(found->second.position);
    m_windowExtents.erase(token);
    m_values.erase(token);
    m_elements.erase(found);
}

void AtspiState::forgetProcess(pid_t pid)
{
    // From the cache only: a call to the bus here could deliver events that
    // change the map being walked.
    std::vector<std::string> tokens;
    for (const auto& [token, entry] : m_elements) {
        auto known = m_pidByBus.find(busNameOf(accessibleOf(entry.accessible)));
        if (known != m_pidByBus.end() && known->second == pid)
            tokens.push_back(token);
    }
    // Tokens are collected first and forgotten after, since forget erases from the map being
    // walked.
    for (const auto& token : tokens)
        forget(token);
    if (auto app = m_applications.find(pid); app != m_applications.end()) {
        // The bus-name entry goes too, so the next pidOf for that bus asks the bus again.
        m_pidByBus.erase(busNameOf(accessibleOf(app->second)));
        m_applications.erase(app);
    }
    m_focusedByPid.erase(pid);
    m_activeWindowByPid.erase(pid);
    forgetValues(pid);
}

void AtspiState::forgetValues(pid_t pid)
{
    std::erase_if(m_values, [pid](const auto& entry) { return entry.second.pid == pid; });
}

// A cached application that is still alive is answered at once. A defunct one forgets its whole
// process, and the desktop's children are searched for the pid again, each child costing a pidOf.
std::optional<Ref> AtspiState::application(pid_t pid)
{
    if (auto found = m_applications.find(pid); found != m_applications.end()) {
        Ref known(g_object_ref(found->second.object));
        if (!isDefunct(accessibleOf(known)))
            return known;
        forgetProcess(pid);
    }
    Ref desktop(atspi_get_desktop(0));
    if (!desktop.object)
        return std::nullopt;
    GErrorOwner error;
    // When the count fails, the search finds nothing and nullopt results.
    int count = atspi_accessible_get_child_count(accessibleOf(desktop), error.out());
    for (int index = 0; index < count; ++index) {
        Ref child(atspi_accessible_get_child_at_index(accessibleOf(desktop), index, nullptr));
        if (!child.object || pidOf(accessibleOf(child)) != pid)
            continue;
        // The map and the caller each hold a reference: the map's is added here, and the caller
        // takes the child's own.
        m_applications.emplace(pid, Ref(g_object_ref(child.object)));
        return child;
    }
    return std::nullopt;
}

std::optional<Ref> AtspiState::lookUp(const std::string& token)
{
    auto found = m_elements.find(token);
    if (found == m_elements.end())
        return std::nullopt;
    return Ref(g_object_ref(found->second.accessible.object));
}

// Application tokens are found by pid, searching the bus if needed. Others are found only in the
// map, so an element dropped by the bound or by forget no longer resolves. A hit becomes the most
// recently used.
std::optional<Ref> AtspiState::resolve(const AXUIElement& element)
{
    std::optional<Ref> resolved;
    if (element.token().starts_with(kApplicationPrefix)) {
        resolved = application(element.pid());
    } else if (auto found = m_elements.find(element.token()); found != m_elements.end()) {
        m_order.splice(m_order.end(), m_order, found->second.position);
        resolved = Ref(g_object_ref(found->second.accessible.object));
    }
    // The resolved element's connection is moved to this thread's context before the caller makes
    // calls over it.
    if (resolved)
        adoptConnection(accessibleOf(*resolved), g_main_context_get_thread_default());
    return resolved;
}

CopiedAttributeValue AtspiState::failure(const AXUIElement& element, AtspiAccessible* accessible)
{
    // A call that failed on a dead element is the element's end; on a live
    // one it is the application being slow or confused.
    if (isDefunct(accessible)) {
        // A dead application takes every element of its process with it; a dead element takes only
        // itself.
        if (element.token().starts_with(kApplicationPrefix))
            forgetProcess(element.pid());
        else
            forget(element.token());
        return { AXError::invalidUIElement, std::nullopt };
    }
    return { AXError::cannotComplete, std::nullopt };
}

// Each child is remembered, so listing a large element's children can push older elements out of
// the bounded map. Children that fail to come back are skipped instead of failing the read.
std::vector<AXUIElement> AtspiState::children(
    const std::shared_ptr<Backend>& backend, AtspiAccessible* accessible, pid_t pid)
{
    std::vector<AXUIElement> result;
    GErrorOwner error;
    int count = atspi_accessible_get_child_count(accessible, error.out());
    for (int index = 0; index < count; ++index) {
        Ref child(atspi_accessible_get_child_at_index(accessible, index, nullptr));
        if (!child.object)
            continue;
        result.push_back(remember(backend, accessibleOf(child), pid));
    }
    return result;
}

std::optional<CGRect> AtspiState::screenExtents(AtspiAccessible* accessible)
{
    auto screen = extentsOf(accessible, ATSPI_COORD_TYPE_SCREEN);
    if (!screen)
        return std::nullopt;
    // Only some toolkits report window-relative coordinates as screen ones;
    // the window's own screen origin tells, when it is known.
    auto windowRelative = extentsOf(accessible, ATSPI_COORD_TYPE_WINDOW);
    if (!windowRelative)
        return screen;
    // Kinds that differ are each what they claim; only equal ones need the
    // window, which is many calls away.
    if (screen->origin.x != windowRelative->origin.x || screen->origin.y != windowRelative->origin.y)
        return screen;
    // Up to the window: each step asks for the parent and its role, and the
    // parent's role tells whether the step before was the window.
    Ref window(g_object_ref(accessible));
    AtspiRole role = atspi_accessible_get_role(accessible, nullptr);
    // The walk stops at a window role or after 64 steps; a missing parent gives up and keeps the
    // screen extents.
    for (int depth = 0; depth < 64 && !isWindowRole(role); ++depth) {
        Ref parent(atspi_accessible_get_parent(accessibleOf(window), nullptr));
        if (!parent.object)
            return screen;
        AtspiRole parentRole = atspi_accessible_get_role(accessibleOf(parent), nullptr);
        // A parent that is the application makes the current node the top-level window; the role
        // check keeps an application from stopping the walk at itself.
        if (parentRole == ATSPI_ROLE_APPLICATION && role != ATSPI_ROLE_APPLICATION)
            break;
        window = std::move(parent);
        role = parentRole;
    }
    // The element is its own window, so nothing higher can tell the two readings apart, and the
    // screen one stands.
    if (window.object == accessible)
        return screen;
    auto windowScreen = extentsOf(accessibleOf(window), ATSPI_COORD_TYPE_SCREEN);
    if (!windowScreen)
        return screen;
    // The window's screen extents go to correctedScreenExtents together with both of the element's
    // readings.
    return correctedScreenExtents(*screen, *windowRelative, *windowScreen);
}

std::optional<CGRect> AtspiState::elementExtents(const AXUIElement& element, AtspiAccessible* accessible)
{
    // A frame is read as its position and then its size: one look at the
    // bus answers both.
    const auto now = Clock::now();
    // A reading answers only the same token, with no event handled since and within
    // kExtentsLifetime, and only once, because exchange clears it. For example, AXPosition at time
    // t and AXSize at t plus 10 ms with no event between: the size comes from the first reading,
    // and a third read goes to the bus.
    if (m_lastExtents && m_lastExtents->token == element.token() && m_lastExtents->events == m_events
        && now - m_lastExtents->readAt < kExtentsLifetime)
        return std::exchange(m_lastExtents, std::nullopt)->extents;
    auto extents = screenExtents(accessible);
    if (extents)
        m_lastExtents = LastExtents { element.token(), *extents, m_events, now };
    else
        m_lastExtents.reset();
    return extents;
}

CopiedAttributeValue AtspiState::value(const AXUIElement& element, AtspiAccessible* accessible)
{
    // A fresh text read within kFreshValueLifetime answers without a bus call; an entry whose read
    // has not landed is passed over.
    if (auto fresh = m_values.find(element.token()); fresh != m_values.end() && fresh->second.text
        && Clock::now() - fresh->second.readAt < kFreshValueLifetime)
        return { AXError::success, *fresh->second.text };
    GErrorOwner error;
    // The text interface wins over the value interface and gives the whole text, from 0 to -1; a
    // value interface gives a number.
    if (Ref text(atspi_accessible_get_text_iface(accessible)); text.object) {
        std::string value
            = takeString(atspi_text_get_text(static_cast<AtspiText*>(text.object), 0, -1, error.out()));
        return error ? failure(element, accessible) : CopiedAttributeValue { AXError::success, value };
    }
    if (Ref value(atspi_accessible_get_value_iface(accessible)); value.object) {
        double current = atspi_value_get_current_value(static_cast<AtspiValue*>(value.object), error.out());
        return error ? failure(element, accessible) : CopiedAttributeValue { AXError::success, current };
    }
    // An element with neither interface is unsupported while alive and a failure once dead.
    return isDefunct(accessible) ? failure(element, accessible)
                                 : CopiedAttributeValue { AXError::attributeUnsupported, std::nullopt };
}

void AtspiState::refreshValue(const AXUIElement& element, AtspiAccessible* accessible)
{
    const auto generation = ++m_valueGeneration;
    // The entry is replaced first with no text and a new generation. value() then goes to the bus
    // until this read lands, and any older read that returns later sees another generation and is
    // dropped.
    m_values.insert_or_assign(element.token(), FreshValue { element.pid(), generation, std::nullopt, {} });
    Ref text(atspi_accessible_get_text_iface(accessible));
    // Without a text interface, the entry stays without text; value() passes over it, and
    // forgetValues still finds it by pid.
    if (!text.object)
        return;
    GErrorOwner error;
    std::string value = takeString(atspi_text_get_text(static_cast<AtspiText*>(text.object), 0, -1, error.out()));
    // The call lets other events in: a newer change's read, or the element's
    // end, wins over this one.
    auto fresh = m_values.find(element.token());
    if (error || fresh == m_values.end() || fresh->second.generation != generation)
        return;
    fresh->second.text = std::move(value);
    fresh->second.readAt = Clock::now();
}

// The answer is taken in this order: the tracked window if still active, then the first active
// child, then the tracked window even if inactive, then the first showing child, else noValue. A
// failed child count answers cannotComplete.
CopiedAttributeValue AtspiState::focusedWindow(
    const std::shared_ptr<Backend>& backend, pid_t pid, AtspiAccessible* application)
{
    if (auto tracked = m_activeWindowByPid.find(pid); tracked != m_activeWindowByPid.end()) {
        if (auto window = lookUp(tracked->second);
            window && hasState(accessibleOf(*window), ATSPI_STATE_ACTIVE))
            return { AXError::success, remember(backend, accessibleOf(*window), pid) };
    }
    GErrorOwner error;
    int count = atspi_accessible_get_child_count(application, error.out());
    if (error)
        return { AXError::cannotComplete, std::nullopt };
    std::optional<Ref> firstShown;
    for (int index = 0; index < count; ++index) {
        Ref child(atspi_accessible_get_child_at_index(application, index, nullptr));
        if (!child.object)
            continue;
        if (hasState(accessibleOf(child), ATSPI_STATE_ACTIVE))
            return { AXError::success, remember(backend, accessibleOf(child), pid) };
        if (!firstShown && hasState(accessibleOf(child), ATSPI_STATE_SHOWING))
            firstShown = std::move(child);
    }
    // An application in the background (or on a display without a window
    // manager, where no window is ever active) still has a window it works
    // in: the one it last activated, else its first shown one.
    if (auto tracked = m_activeWindowByPid.find(pid); tracked != m_activeWindowByPid.end()) {
        if (auto window = lookUp(tracked->second))
            return { AXError::success, remember(backend, accessibleOf(*window), pid) };
    }
    if (firstShown)
        return { AXError::success, remember(backend, accessibleOf(*firstShown), pid) };
    return { AXError::noValue, std::nullopt };
}

CopiedAttributeValue AtspiState::windows(
    const std::shared_ptr<Backend>& backend, pid_t pid, AtspiAccessible* application)
{
    // Front to back, as programs expect of a window list: the bus lists an
    // application's windows in the order they were made, and whoever takes
    // the first would follow an old window while the user types in a new one.
    std::vector<AXUIElement> windows = children(backend, application, pid);
    // focusedWindow walks the application's children a second time.
    auto focused = focusedWindow(backend, pid, application);
    // When no window is focused, the bus order stands.
    if (focused.error == AXError::success) {
        const auto& front = std::get<AXUIElement>(*focused.value);
        if (auto found = std::find(windows.begin(), windows.end(), front); found != windows.end())
            std::rotate(windows.begin(), found, std::next(found));
    }
    return { AXError::success, std::move(windows) };
}

CopiedAttributeValue AtspiState::focusedElement(
    const std::shared_ptr<Backend>& backend, pid_t pid, AtspiAccessible* application)
{
    // A tracked element that still reports focus answers without any search.
    if (auto tracked = m_focusedByPid.find(pid); tracked != m_focusedByPid.end()) {
        if (auto element = lookUp(tracked->second);
            element && hasState(accessibleOf(*element), ATSPI_STATE_FOCUSED))
            return { AXError::success, remember(backend, accessibleOf(*element), pid) };
    }
    // Without a focus event since start-up: the bus's collection matching
    // searches inside the application, far faster than walking it from here.
    if (Ref collection(atspi_accessible_get_collection_iface(application)); collection.object) {
        GArray* states = g_array_new(FALSE, FALSE, sizeof(AtspiStateType));
        AtspiStateType focused = ATSPI_STATE_FOCUSED;
        g_array_append_val(states, focused);
        Ref stateSet(atspi_state_set_new(states));
        g_array_free(states, TRUE);
        // The rule matches elements whose state set includes focused and sets nothing about
        // attributes, roles or interfaces.
        Ref rule(atspi_match_rule_new(static_cast<AtspiStateSet*>(stateSet.object),
            ATSPI_Collection_MATCH_ALL, nullptr, ATSPI_Collection_MATCH_NONE, nullptr,
            ATSPI_Collection_MATCH_NONE, nullptr, ATSPI_Collection_MATCH_NONE, FALSE));
        GErrorOwner error;
        // Asks for at most one match in canonical order, traversing into descendants.
        GArray* matches = atspi_collection_get_matches(static_cast<AtspiCollection*>(collection.object),
            static_cast<AtspiMatchRule*>(rule.object), ATSPI_Collection_SORT_ORDER_CANONICAL, 1, TRUE,
            error.out());
        if (matches) {
            std::optional<AXUIElement> match;
            // Every returned accessible is unreferenced; the first is kept through remember, which
            // takes its own reference.
            for (guint index = 0; index < matches->len; ++index) {
                auto* found = g_array_index(matches, AtspiAccessible*, index);
                if (!match && found)
                    match = remember(backend, found, pid);
                if (found)
                    g_object_unref(found);
            }
            g_array_free(matches, TRUE);
            if (match)
                return { AXError::success, *match };
            // No match and no error is a definite answer; an error falls through to the walk.
            if (!error)
                return { AXError::noValue, std::nullopt };
        }
    }
    // A toolkit without collection matching: a bounded walk outside web
    // content.
    std::vector<Ref> pending;
    pending.emplace_back(g_object_ref(application));
    // Depth-first with an explicit stack. The budget counts nodes popped, so a large tree ends in
    // noValue instead of a long walk.
    for (int visited = 0; !pending.empty() && visited < kFocusSearchBudget; ++visited) {
        Ref current = std::move(pending.back());
        pending.pop_back();
        AtspiAccessible* accessible = accessibleOf(current);
        if (hasState(accessible, ATSPI_STATE_FOCUSED))
            return { AXError::success, remember(backend, accessible, pid) };
        // A web document is checked itself, but its subtree is not walked.
        if (atspi_accessible_get_role(accessible, nullptr) == ATSPI_ROLE_DOCUMENT_WEB)
            continue;
        int count = atspi_accessible_get_child_count(accessible, nullptr);
        // Children are pushed last to first, so the first child is visited next.
        for (int index = count - 1; index >= 0; --index) {
            if (Ref child(atspi_accessible_get_child_at_index(accessible, index, nullptr)); child.object)
                pending.push_back(std::move(child));
        }
    }
    return { AXError::noValue, std::nullopt };
}

CopiedAttributeValue AtspiState::read(
    const std::shared_ptr<Backend>& backend, const AXUIElement& element, std::string_view attribute)
{
    auto resolved = resolve(element);
    if (!resolved)
        return { AXError::invalidUIElement, std::nullopt };
    AtspiAccessible* accessible = accessibleOf(*resolved);
    const pid_t pid = element.pid();
    const bool isApplication = element.token().starts_with(kApplicationPrefix);
    // Every call below is a round trip to the application; each attribute
    // asks only for what it is made of, and a failed call tells a gone
    // element from a slow one (`failure`).
    GErrorOwner error;

    // Role, subrole and children share one role read; web documents report no children.
    if (attribute == "AXRole" || attribute == "AXSubrole" || attribute == "AXChildren") {
        AtspiRole role = atspi_accessible_get_role(accessible, error.out());
        if (error)
            return failure(element, accessible);
        if (attribute == "AXChildren") {
            if (role == ATSPI_ROLE_DOCUMENT_WEB)
                return { AXError::success, std::vector<AXUIElement> {} };
            return { AXError::success, children(backend, accessible, pid) };
        }
        // The role is passed on for mapping, with a text role checked for editability.
        RoleFacts facts { role, false, false };
        if (role == ATSPI_ROLE_TEXT)
            facts.editable = hasState(accessible, ATSPI_STATE_EDITABLE);
        // isWindow is asked only for roles that are not already window roles, since it costs a
        // parent read. A child of an application is then reported as a frame.
        if (!isWindowRole(role) && isWindow(accessible, role))
            facts.role = ATSPI_ROLE_FRAME;
        if (attribute == "AXRole")
            return { AXError::success, roleAttribute(facts) };
        // Only entries and text fields read object attributes, for the search flag: searchbox in
        // xml-roles, or a text-input-type of search.
        if (role == ATSPI_ROLE_ENTRY || role == ATSPI_ROLE_TEXT) {
            ObjectAttributes attributes(accessible);
            facts.search = attributes["xml-roles"].value_or("").find("searchbox") != std::string::npos
                || attributes["text-input-type"] == "search";
        }
        if (auto subrole = subroleAttribute(facts))
            return { AXError::success, *subrole };
        // A role with no subrole answers attributeUnsupported, not noValue.
        return { AXError::attributeUnsupported, std::nullopt };
    }
    if (attribute == "AXTitle") {
        std::string name = takeString(atspi_accessible_get_name(accessible, error.out()));
        return error ? failure(element, accessible) : CopiedAttributeValue { AXError::success, name };
    }
    if (attribute == "AXDescription") {
        std::string description = takeString(atspi_accessible_get_description(accessible, error.out()));
        return error ? failure(element, accessible) : CopiedAttributeValue { AXError::success, description };
    }
    if (attribute == "AXFocused") {
        // libatspi answers a failed call with a set holding only "defunct".
        Ref states(atspi_accessible_get_state_set(accessible));
        auto* set = static_cast<AtspiStateSet*>(states.object);
        if (!set || atspi_state_set_contains(set, ATSPI_STATE_DEFUNCT))
            return failure(element, accessible);
        return { AXError::success, bool(atspi_state_set_contains(set, ATSPI_STATE_FOCUSED)) };
    }
    if (attribute == "AXValue")
        return value(element, accessible);
    // One attribute fetch serves both attributes; a failed fetch goes through failure.
    if (attribute == "AXIdentifier" || attribute == "AXKeyShortcutsValue") {
        ObjectAttributes attributes(accessible);
        if (attributes.failed())
            return failure(element, accessible);
        if (attribute == "AXKeyShortcutsValue") {
            auto shortcuts = attributes["keyshortcuts"];
            if (!shortcuts || shortcuts->empty())
                return { AXError::noValue, std::nullopt };
            return { AXError::success, renderKeyShortcuts(*shortcuts) };
        }
        // The id object attribute is preferred; the accessible id is asked for only when that is
        // missing or empty.
        std::string identifier = attributes["id"].value_or("");
        if (identifier.empty())
            identifier = takeString(atspi_accessible_get_accessible_id(accessible, nullptr));
        if (identifier.empty())
            return { AXError::noValue, std::nullopt };
        return { AXError::success, identifier };
    }
    // Window and focus attributes exist only on application elements; on any other element they
    // fall through to the end.
    if (attribute == "AXWindows" && isApplication)
        return windows(backend, pid, accessible);
    if (attribute == "AXFocusedWindow" && isApplication)
        return focusedWindow(backend, pid, accessible);
    if (attribute == "AXFocusedUIElement" && isApplication)
        return focusedElement(backend, pid, accessible);
    // Position and size exist only on elements other than applications; both come from one
    // elementExtents reading.
    if ((attribute == "AXPosition" || attribute == "AXSize") && !isApplication) {
        auto extents = elementExtents(element, accessible);
        if (!extents)
            return isDefunct(accessible)
                ? failure(element, accessible)
                : CopiedAttributeValue { AXError::attributeUnsupported, std::nullopt };
        if (attribute == "AXPosition")
            return { AXError::success, extents->origin };
        return { AXError::success, extents->size };
    }
    // Any other attribute is unsupported on a live element and a failure on a dead one.
    return isDefunct(accessible) ? failure(element, accessible)
                                 : CopiedAttributeValue { AXError::attributeUnsupported, std::nullopt };
}

AXError AtspiState::add(const std::shared_ptr<NotificationSink>& sink, const AXUIElement& element,
    const std::string& notification)
{
    if (std::find(kNotifications.begin(), kNotifications.end(), notification) == kNotifications.end())
        return AXError::notificationUnsupported;
    auto resolved = resolve(element);
    if (!resolved)
        return AXError::invalidUIElement;
    // Appended as it is: the list is not searched for an equal registration.
    m_registrations.push_back({ sink, sink.get(), element.token(), element.pid(), notification });
    // Every registered process gets an exit watch, whatever the notification, so its state is
    // cleared when it ends.
    watchExit(element.pid());
    // Move and resize registrations record the window's starting extents and start the poll.
    if (notification == "AXWindowMoved" || notification == "AXWindowResized")
        watchGeometry(element, accessibleOf(*resolved));
    return AXError::success;
}

void AtspiState::watchGeometry(const AXUIElement& window, AtspiAccessible* accessible)
{
    // What the window is like now is the start, not a change.
    if (!m_windowExtents.contains(window.token())) {
        if (auto extents = extentsOf(accessible, ATSPI_COORD_TYPE_SCREEN))
            m_windowExtents.emplace(window.token(), *extents);
    }
    // One timer serves every window; it is made on the first move or resize registration and
    // removes itself once none is left.
    if (m_geometryTimer)
        return;
    m_geometryTimer = g_timeout_source_new(kGeometryPollMs);
    g_source_set_callback(
        m_geometryTimer,
        [](gpointer data) -> gboolean { return static_cast<AtspiState*>(data)->checkGeometry(); }, this,
        nullptr);
    g_source_attach(m_geometryTimer, g_main_context_get_thread_default());
}

bool AtspiState::checkGeometry()
{
    auto backend = m_owner.lock();
    std::vector<AXUIElement> windows;
    // Windows come from move and resize registrations whose sinks are alive, each window once,
    // compared by token and pid.
    for (const auto& registration : m_registrations) {
        if (registration.notification != "AXWindowMoved" && registration.notification != "AXWindowResized")
            continue;
        if (registration.sink.expired())
            continue;
        AXUIElement window(backend, registration.pid, registration.elementToken);
        if (std::find(windows.begin(), windows.end(), window) == windows.end())
            windows.push_back(window);
    }
    // With no window left or the desktop gone, the timer drops the state's reference and returns
    // REMOVE, so GLib destroys it; the next such registration makes a new one.
    if (windows.empty() || !backend) {
        g_source_unref(m_geometryTimer);
        m_geometryTimer = nullptr;
        return G_SOURCE_REMOVE;
    }
    for (const auto& window : windows) {
        auto resolved = resolve(window);
        if (!resolved)
            continue;
        // A window that fails to resolve or read is skipped this round and keeps its last extents.
        auto after = extentsOf(accessibleOf(*resolved), ATSPI_COORD_TYPE_SCREEN);
        if (!after)
            continue;
        std::optional<CGRect> before;
        if (auto found = m_windowExtents.find(window.token()); found != m_windowExtents.end())
            before = found->second;
        m_windowExtents.insert_or_assign(window.token(), *after);
        // A window with no earlier extents only gets its first reading; the next tick compares
        // against it.
        if (before)
            deliver(backend, window, windowGeometryNotifications(before, *after));
    }
    return G_SOURCE_CONTINUE;
}

AXError AtspiState::remove(
    const NotificationSink& sink, const AXUIElement& element, const std::string& notification)
{
    // Matches by sink address, token, pid and name, and erases only the first match.
    auto found
        = std::find_if(m_registrations.begin(), m_registrations.end(), [&](const Registration& registration) {
              return registration.identity == &sink && registration.elementToken == element.token()
                  && registration.pid == element.pid() && registration.notification == notification;
          });
    if (found == m_registrations.end())
        return AXError::notificationNotRegistered;
    m_registrations.erase(found);
    // Unheard, the values' changes would no longer be read as they come.
    if (notification == "AXValueChanged")
        forgetValues(element.pid());
    return AXError::success;
}

void AtspiState::watchExit(pid_t pid)
{
    if (m_exitWatches.contains(pid))
        return;
    // A pidfd becomes readable when the process ends. If opening it fails, nothing is stored, so a
    // later add tries again.
    int fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (fd < 0)
        return;
    GSource* source = g_unix_fd_source_new(fd, G_IO_IN);
    struct Target {
        AtspiState* state;
        pid_t pid;
    };
    g_source_set_callback(source,
        G_SOURCE_FUNC(static_cast<GUnixFDSourceFunc>([](gint, GIOCondition, gpointer data) -> gboolean {
            auto* target = static_cast<Target*>(data);
            target->state->processExited(target->pid);
            // Returning REMOVE lets GLib destroy the source after processExited has released the
            // state's reference.
            return G_SOURCE_REMOVE;
        })),
        new Target { this, pid }, [](gpointer data) { delete static_cast<Target*>(data); });
    g_source_attach(source, g_main_context_get_thread_default());
    m_exitWatches.emplace(pid, ExitWatch { fd, source });
}

void AtspiState::processExited(pid_t pid)
{
    // Runs from the watch's own callback: the source is released by GLib
    // after it returns.
    auto watch = m_exitWatches.find(pid);
    if (watch == m_exitWatches.end())
        return;
    // The fd and the state's reference go first, so the watch ends even when no sink listens.
    close(watch->second.fd);
    g_source_unref(watch->second.source);
    m_exitWatches.erase(watch);

    auto backend = m_owner.lock();
    std::vector<std::pair<std::shared_ptr<NotificationSink>, std::string>> deliveries;
    // Destroyed notifications are collected before forgetProcess clears the process and are
    // delivered after it, with handles made from the stored tokens.
    for (const auto& registration : m_registrations) {
        if (registration.pid != pid || registration.notification != "AXUIElementDestroyed")
            continue;
        if (auto sink = registration.sink.lock())
            deliveries.emplace_back(std::move(sink), registration.elementToken);
    }
    forgetProcess(pid);
    if (!backend)
        return;
    for (const auto& [sink, token] : deliveries) {
        AXUIElement element(backend, pid, token);
        // Each sink is told of the element its registration was made on, as both element and
        // registeredOn.
        sink->deliver(element, element, "AXUIElementDestroyed");
    }
}

void AtspiState::onEvent(AtspiEvent* event, void* data)
{
    auto* state = static_cast<AtspiState*>(data);
    // Held for the whole event: should this be the last owner, the desktop
    // goes after the event, and its state later still (see ~AtspiDesktop).
    if (auto backend = state->m_owner.lock())
        state->handle(backend, event);
    // The event is freed here whether or not it was handled.
    g_boxed_free(ATSPI_TYPE_EVENT, event);
}

void AtspiState::handle(const std::shared_ptr<Backend>& backend, AtspiEvent* event)
{
    // Counted before any early return, so every event, even an ignored one, ends the reuse of
    // cached extents.
    ++m_events;
    if (!event->source || !event->type)
        return;
    AtspiAccessible* source = event->source;
    adoptConnection(source, g_main_context_get_thread_default());
    std::string_view type = event->type;
    // Events whose process cannot be told are dropped.
    pid_t pid = pidOf(source);
    if (pid <= 0)
        return;
    // Asked only where it matters: a dying accessible is not to be called
    // (libatspi loses the replies of calls made during its disposal).
    const bool needsRole = type == "object:bounds-changed" || type == "object:state-changed:active";
    const bool sourceIsWindow = needsRole && isWindow(source, atspi_accessible_get_role(source, nullptr));

    std::vector<std::string> notifications;
    // Only windows' bounds matter. The new rectangle comes from the event when it carries one,
    // else from a read, and an event with neither is dropped.
    if (type == "object:bounds-changed") {
        if (!sourceIsWindow)
            return;
        AXUIElement element = remember(backend, source, pid);
        CGRect after;
        if (G_VALUE_HOLDS(&event->any_data, ATSPI_TYPE_RECT)) {
            auto* rect = static_cast<AtspiRect*>(g_value_get_boxed(&event->any_data));
            after = { { double(rect->x), double(rect->y) }, { double(rect->width), double(rect->height) } };
        } else if (auto extents = extentsOf(source, ATSPI_COORD_TYPE_SCREEN)) {
            after = *extents;
        } else {
            return;
        }
        std::optional<CGRect> before;
        if (auto found = m_windowExtents.find(element.token()); found != m_windowExtents.end())
            before = found->second;
        m_windowExtents.insert_or_assign(element.token(), after);
        // Unlike the poll, a window with no earlier extents still goes to
        // windowGeometryNotifications, with an empty before.
        deliver(backend, element, windowGeometryNotifications(before, after));
        return;
    }
    if (type == "object:state-changed:active" && event->detail1 == 0
        && tokenOf(source, pid) == m_lastActivated)
        m_lastActivated.clear(); // so that its next activation is reported
    notifications = notificationsForEvent(type, event->detail1, sourceIsWindow);
    if (notifications.empty())
        return;
    AXUIElement element = remember(backend, source, pid);
    // The first name decides what is tracked: the focused element, or the active window per pid.
    if (notifications.front() == "AXFocusedUIElementChanged")
        m_focusedByPid.insert_or_assign(pid, element.token());
    if (notifications.front() == "AXFocusedWindowChanged") {
        m_activeWindowByPid.insert_or_assign(pid, element.token());
        // The handler runs only for a window other than the last reported one.
        if (activationHandler && m_lastActivated != element.token()) {
            m_lastActivated = element.token();
            activationHandler(pid);
        }
    }
    const bool delivered = deliver(backend, element, notifications);
    // A destroyed element is forgotten after the sinks were told, along with its extents and
    // value.
    if (notifications.front() == "AXUIElementDestroyed")
        forget(element.token());
    if (notifications.front() == "AXValueChanged") {
        // Read now, while the sinks' threads wake up: the value is what a
        // sink reads next. Unheard changes only end the value known before.
        if (delivered)
            refreshValue(element, source);
        else
            m_values.erase(element.token());
    }
}

// A registration matches when it has the same name and pid and is on the element itself or on its
// application. The sinks are locked and collected first and called after the walk, so
// m_registrations is not walked while sinks run.
bool AtspiState::deliver(const std::shared_ptr<Backend>& backend, const AXUIElement& element,
    const std::vector<std::string>& notifications)
{
    const std::string applicationToken = std::string(kApplicationPrefix) + std::to_string(element.pid());
    struct Delivery {
        std::shared_ptr<NotificationSink> sink;
        std::string registeredOn;
        std::string notification;
    };
    std::vector<Delivery> deliveries;
    for (const auto& notification : notifications) {
        for (const auto& registration : m_registrations) {
            if (registration.notification != notification || registration.pid != element.pid())
                continue;
            if (registration.elementToken != element.token() && registration.elementToken != applicationToken)
                continue;
            if (auto sink = registration.sink.lock())
                deliveries.push_back({ std::move(sink), registration.elementToken, notification });
        }
    }
    for (const auto& delivery : deliveries)
        delivery.sink->deliver(
            AXUIElement(backend, element.pid(), delivery.registeredOn), element, delivery.notification);
    return !deliveries.empty();
}

} // namespace detail

namespace {

// Throws a foundation::Error in the desktop's error domain, with the description under the
// localized-description key.
[[noreturn]] void failToReach(std::int64_t code, const std::string& description)
{
    throw foundation::Error(std::string(AtspiDesktop::kErrorDomain), code,
        { { std::string(foundation::NSLocalizedDescriptionKey), description } });
}

// A libdbus connection of our own, closed and released with its owner.
struct PrivateConnection {
    // Opened privately, so closing it here affects no shared connection.
    DBusConnection* connection = nullptr;
    ~PrivateConnection()
    {
        if (connection) {
            dbus_connection_close(connection);
            dbus_connection_unref(connection);
        }
    }
};

struct ErrorText {
    DBusError error;
    ErrorText() { dbus_error_init(&error); }
    ~ErrorText() { dbus_error_free(&error); }
    // Answers "unknown error" when libdbus set no message.
    std::string message() const { return error.message ? error.message : "unknown error"; }
};

// libatspi asserts inside libdbus, and the process aborts, when it finds no
// bus to connect to; so the buses are looked for first, through libdbus as
// libatspi looks for them.
void requireAccessibilityBus()
{
    // Three steps, each throwing on failure: open the session bus; find the accessibility bus
    // address, from a non-empty AT_SPI_BUS_ADDRESS or else from org.a11y.Bus's GetAddress with a 5
    // s time-out; and open that address. Every connection is private and closed again on return.
    PrivateConnection session;
    {
        ErrorText failure;
        session.connection = dbus_bus_get_private(DBUS_BUS_SESSION, &failure.error);
        if (!session.connection) {
            failToReach(
                AtspiDesktop::kNoSessionBus, platform::foundation::missingSessionBusDescription(failure.message()));
        }
        // A private libdbus connection would otherwise end the process when the bus drops it.
        dbus_connection_set_exit_on_disconnect(session.connection, false);
    }
    std::string address;
    if (const char* given = std::getenv("AT_SPI_BUS_ADDRESS"); given && *given) {
        address = given;
    } else {
        ErrorText failure;
        DBusMessage* call
            = dbus_message_new_method_call("org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress");
        DBusMessage* reply = call
            ? dbus_connection_send_with_reply_and_block(session.connection, call, 5000, &failure.error)
            : nullptr;
        const char* found = nullptr;
        if (reply)
            dbus_message_get_args(reply, &failure.error, DBUS_TYPE_STRING, &found, DBUS_TYPE_INVALID);
        // found points into the reply, so it is copied into address before the reply is released;
        // a missing reply or argument leaves the address empty.
        if (found)
            address = found;
        if (reply)
            dbus_message_unref(reply);
        if (call)
            dbus_message_unref(call);
        if (address.empty())
            failToReach(AtspiDesktop::kNoAccessibilityBus,
                "no accessibility bus (org.a11y.Bus on the session bus: " + failure.message()
                    + "; is at-spi2-core installed?)");
    }
    ErrorText failure;
    PrivateConnection accessibility { dbus_connection_open_private(address.c_str(), &failure.error) };
    if (!accessibility.connection)
        failToReach(AtspiDesktop::kNoAccessibilityBus,
            "the accessibility bus at " + address + " does not answer: " + failure.message());
}

} // namespace

AtspiDesktop::AtspiDesktop() = default;

// The bus check comes before any libatspi use. The state is built on the loop's thread, so its
// listener and sources belong to that thread's context. It gets only a weak pointer, so it never
// keeps the desktop alive.
std::shared_ptr<AtspiDesktop> AtspiDesktop::create()
{
    requireAccessibilityBus();
    std::shared_ptr<AtspiDesktop> desktop(new AtspiDesktop());
    std::weak_ptr<Backend> owner = desktop;
    detail::AtspiLoop::shared().run([&] { desktop->m_state = std::make_unique<detail::AtspiState>(owner); });
    return desktop;
}

AtspiDesktop::~AtspiDesktop()
{
    auto& loop = detail::AtspiLoop::shared();
    // Off the loop thread, the state is destroyed on the loop thread through run.
    if (!loop.isLoopThread()) {
        loop.run([&] { m_state.reset(); });
        return;
    }
    // Released from inside an event or a watch of the state itself: the state
    // goes once that returned.
    loop.post([state = std::shared_ptr<detail::AtspiState>(m_state.release())] {});
}

bool AtspiDesktop::isProcessTrusted()
{
    // With no loop connection the process counts as untrusted. Otherwise, org.a11y.Status's
    // IsEnabled is read over a new session-bus connection, and any sdbus error counts as
    // untrusted.
    if (!detail::AtspiLoop::shared().isConnected())
        return false;
    try {
        auto connection = sdbus::createSessionBusConnection();
        auto proxy = sdbus::createProxy(*connection, "org.a11y.Bus", "/org/a11y/bus");
        return proxy->getProperty("IsEnabled").onInterface("org.a11y.Status").get<bool>();
    } catch (const sdbus::Error&) {
        return false;
    }
}

AXUIElement AtspiDesktop::applicationElement(pid_t pid)
{
    // Made without a bus call; reads find the application by pid later.
    return AXUIElement(
        shared_from_this(), pid, std::string(detail::kApplicationPrefix) + std::to_string(pid));
}

CopiedAttributeValue AtspiDesktop::copyAttributeValue(const AXUIElement& element, std::string_view attribute)
{
    // Elements of another backend are refused before reaching the loop. shared_from_this needs the
    // desktop to be owned by a shared_ptr, which create ensures.
    if (!element.belongsTo(*this))
        return { AXError::invalidUIElement, std::nullopt };
    auto self = shared_from_this();
    return detail::AtspiLoop::shared().call([&] { return m_state->read(self, element, attribute); });
}

void AtspiDesktop::setActivationHandler(std::function<void(pid_t)> handler)
{
    // The handler is moved into the state on the loop thread, where it is later called.
    detail::AtspiLoop::shared().run([&] { m_state->activationHandler = std::move(handler); });
}

AXError AtspiDesktop::canObserve(pid_t pid)
{
    // Only a non-positive pid is refused; whether the process exists is not checked.
    return pid > 0 ? AXError::success : AXError::illegalArgument;
}

AXError AtspiDesktop::addNotification(const std::shared_ptr<NotificationSink>& sink,
    const AXUIElement& element, const std::string& notification)
{
    if (!element.belongsTo(*this))
        return AXError::invalidUIElement;
    return detail::AtspiLoop::shared().call([&] { return m_state->add(sink, element, notification); });
}

AXError AtspiDesktop::removeNotification(
    const NotificationSink& sink, const AXUIElement& element, const std::string& notification)
{
    // Runs on the loop thread; a pair with no registration answers notificationNotRegistered.
    return detail::AtspiLoop::shared().call([&] { return m_state->remove(sink, element, notification); });
}

} // namespace platform::accessibility
