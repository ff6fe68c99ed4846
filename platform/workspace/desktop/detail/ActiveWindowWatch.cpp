/*
 * Watches the root window's _NET_ACTIVE_WINDOW property and reports the _NET_WM_PID of each newly
 * active window. start connects, finds the root of the chosen screen, interns both atoms and asks
 * for the root's property-change events. The constructor then starts a thread that drains events,
 * reads both properties and calls the report function. The destructor wakes that thread through an
 * eventfd and joins it; only after the destructor's body do the members, the connection among
 * them, go away.
 */
#include "platform/workspace/desktop/detail/ActiveWindowWatch.h"

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace platform::workspace::detail {

// Owns the connection and the atoms looked up once in start; the watch thread is its only user
// once it runs, and the destructor disconnects.
struct ActiveWindowWatch::Connection {
    xcb_connection_t* connection = nullptr;
    xcb_window_t root = 0;
    xcb_atom_t activeWindow = 0;
    xcb_atom_t windowPid = 0;

    ~Connection()
    {
        if (connection)
            xcb_disconnect(connection);
    }

    // only_if_exists is 0, so the server creates the atom when it has none; a failed reply gives
    // 0. Each call is a blocking round trip.
    xcb_atom_t atom(const char* name)
    {
        auto cookie = xcb_intern_atom(connection, 0, static_cast<uint16_t>(std::strlen(name)), name);
        auto* reply = xcb_intern_atom_reply(connection, cookie, nullptr);
        xcb_atom_t result = reply ? reply->atom : 0;
        std::free(reply);
        return result;
    }

    // The first 32-bit value of `property` on `window`, or 0.
    uint32_t cardinal(xcb_window_t window, xcb_atom_t property, xcb_atom_t type)
    {
        // A long length of 1 asks for one 32-bit unit from offset 0. A property of another type
        // comes back with no value, so the length check leaves the result at 0.
        auto cookie = xcb_get_property(connection, 0, window, property, type, 0, 1);
        auto* reply = xcb_get_property_reply(connection, cookie, nullptr);
        uint32_t value = 0;
        if (reply && reply->format == 32 && xcb_get_property_value_length(reply) >= 4)
            std::memcpy(&value, xcb_get_property_value(reply), 4);
        std::free(reply);
        return value;
    }
};

std::unique_ptr<ActiveWindowWatch> ActiveWindowWatch::start(
    const std::string& display, std::function<void(pid_t)> report)
{
    auto connection = std::make_unique<Connection>();
    int screenNumber = 0;
    // A null name makes xcb use $DISPLAY; screenNumber receives the screen that the display string
    // names.
    connection->connection = xcb_connect(display.empty() ? nullptr : display.c_str(), &screenNumber);
    if (!connection->connection || xcb_connection_has_error(connection->connection))
        return nullptr;
    auto iterator = xcb_setup_roots_iterator(xcb_get_setup(connection->connection));
    // Steps to the root of that screen; a display with fewer screens runs the iterator out and
    // start gives null.
    for (int i = 0; i < screenNumber && iterator.rem; ++i)
        xcb_screen_next(&iterator);
    if (!iterator.rem)
        return nullptr;
    connection->root = iterator.data->root;
    connection->activeWindow = connection->atom("_NET_ACTIVE_WINDOW");
    connection->windowPid = connection->atom("_NET_WM_PID");
    uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    // Without this event mask the server sends no PropertyNotify for the root. The flush sends the
    // requests before the thread first polls.
    xcb_change_window_attributes(connection->connection, connection->root, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(connection->connection);
    return std::unique_ptr<ActiveWindowWatch>(
        new ActiveWindowWatch(std::move(connection), std::move(report)));
}

ActiveWindowWatch::ActiveWindowWatch(
    std::unique_ptr<Connection> connection, std::function<void(pid_t)> report)
    : m_connection(std::move(connection))
    , m_report(std::move(report))
    , m_wake(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
{
    // Started last, once every member that run reads is set.
    m_thread = std::thread([this] { run(); });
}

ActiveWindowWatch::~ActiveWindowWatch()
{
    // Makes the eventfd readable so the thread's poll returns and run ends; the thread is joined
    // before the descriptor is closed.
    std::uint64_t one = 1;
    [[maybe_unused]] auto written = write(m_wake, &one, sizeof one);
    if (m_thread.joinable())
        m_thread.join();
    close(m_wake);
}

void ActiveWindowWatch::run()
{
    xcb_connection_t* connection = m_connection->connection;
    xcb_window_t last = 0;
    // Slot 0 is the wake eventfd, slot 1 the X connection's socket.
    pollfd fds[] = { { m_wake, POLLIN, 0 }, { xcb_get_file_descriptor(connection), POLLIN, 0 } };
    while (true) {
        // Only property changes of the root are asked for; others are dropped.
        bool changed = false;
        // Drains every queued event first, so a burst of changes costs one read of the property.
        while (xcb_generic_event_t* event = xcb_poll_for_event(connection)) {
            // Masking the top bit, which marks events sent by another client, lets those count
            // too.
            if ((event->response_type & ~0x80) == XCB_PROPERTY_NOTIFY) {
                auto* property = reinterpret_cast<xcb_property_notify_event_t*>(event);
                changed = changed || property->atom == m_connection->activeWindow;
            }
            std::free(event);
        }
        if (changed) {
            auto window = static_cast<xcb_window_t>(
                m_connection->cardinal(m_connection->root, m_connection->activeWindow, XCB_ATOM_WINDOW));
            // The same window again reports nothing; a window with no _NET_WM_PID (pid 0) becomes
            // last but is not reported.
            if (window != 0 && window != last) {
                last = window;
                if (auto pid = static_cast<pid_t>(
                        m_connection->cardinal(window, m_connection->windowPid, XCB_ATOM_CARDINAL)))
                    m_report(pid);
            } else if (window == 0) {
                // After no active window, the one before counts as new again when it returns.
                last = 0;
            }
        }
        // A broken connection ends the thread instead of polling it again.
        if (xcb_connection_has_error(connection))
            return; // the X server went away
        // Waits without a timeout; a failed poll, such as one interrupted by a signal, just loops.
        if (poll(fds, 2, -1) < 0)
            continue;
        // Only a wake ends the loop; X traffic goes back to the draining above.
        if (fds[0].revents & POLLIN)
            return;
    }
}

} // namespace platform::workspace::detail
