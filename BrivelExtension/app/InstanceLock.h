#pragma once

// InstanceLock: one copy of the program per user and display. The copy that
// starts first holds a lock for each display it reaches (X11's $DISPLAY,
// Wayland's $WAYLAND_DISPLAY: both where both are set, as an X11 client on a
// Wayland desktop follows the same windows); a copy that finds one of them
// held learns from the bus which process of which user holds it, and ends.
//
// Each lock is a name owned on the user's session bus (the one
// DBUS_SESSION_BUS_ADDRESS names, else $XDG_RUNTIME_DIR/bus), as the
// desktop's programs keep to one copy each:
// - only the user reaches that bus (the bus lets in its own user alone), so
//   no other user of the machine can take a name first, nor make a copy
//   believe that another one runs;
// - the bus frees the name with the connection, however the process ended
//   (SIGKILL included); there is no file, so nothing stays behind and no
//   lock can go stale. The connection is close-on-exec: a program the copy
//   starts does not keep the name after the copy has ended;
// - the name does not depend on HOME or the runtime folder, which the
//   desktop runs and the tests make private: their copy, on the user's bus,
//   still finds the one the user's service started on the same display;
// - the bus tells the holder's process and user (it reads them from the
//   holder's socket); the holder takes no part.
// A copy on another session bus does not see the locks of this one.
// The holder's connection must be served while the lock is held (another
// of the user's programs may call it): the program's main loop calls
// `processMessages` whenever `descriptor()` is readable.
//
// The display's name enters the bus name only as a hash: no name, however
// long or odd, makes a bus name the bus refuses.
//
// Not thread-safe: the main thread takes and holds it.
//
//     auto displays = displayNames(getenv("DISPLAY"), getenv("WAYLAND_DISPLAY"), getenv("XDG_RUNTIME_DIR"));
//     auto taken = InstanceLock::take(displays);
//     if (auto* holder = std::get_if<InstanceLock::Holder>(&taken))
//         return refuse(*holder);
//     auto lock = std::move(std::get<std::unique_ptr<InstanceLock>>(taken)); // held until released

#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <sys/types.h>

namespace sdbus {
class IConnection;
}

namespace BrivelExtension {

namespace detail {
struct InstanceLockSteps;
}

// A display as the program reaches it, normalised so that two spellings of
// one display are equal.
struct DisplayName {
    enum class Protocol { x11, wayland };
    Protocol protocol = Protocol::x11;
    // X11: "<host>:<number>", without the screen (":0.0" is ":0") and without
    // "unix" for the local host ("unix:0" is ":0"), as libxcb reads it; the
    // name as given where libxcb cannot read it. Wayland: the socket's path,
    // a name relative to the runtime folder made absolute and lexically
    // normal.
    std::string name;

    // "display :0" or "Wayland display /run/user/1000/wayland-0", control
    // characters shown as '?', for a line of text.
    std::string description() const;

    friend bool operator==(const DisplayName&, const DisplayName&) = default;
};

// The displays named by the values of DISPLAY, WAYLAND_DISPLAY and
// XDG_RUNTIME_DIR (null or empty: unset), X11's first; none when neither
// display is set.
std::vector<DisplayName> displayNames(
    const char* x11Display, const char* waylandDisplay, const char* runtimeDirectory);

class InstanceLock {
public:
    // Who holds the lock of a display, as far as the bus can tell.
    struct Holder {
        DisplayName display;
        // None where the bus cannot tell (one reached over the network).
        std::optional<pid_t> processIdentifier;
        std::optional<uid_t> userIdentifier;

        // Whether the holder is known to be a process of this copy's user,
        // and which: only then is it taken for a copy of the program.
        bool isIdentifiedAsOwnUsers() const;
    };

    // The name on the session bus that holds `display`'s lock,
    // "com.brivel.BrivelExtension.<X11|Wayland>.D<hash of the name>".
    static std::string busName(const DisplayName& display);

    // Takes the lock of every display in `displays` (of none, without
    // reaching the bus, when empty), or tells who holds the first one that
    // is taken, taking none then. A name whose holder (of this user) has
    // just ended, killed outright too, is taken: the bus may hold it a
    // moment longer, which `take` waits out, up to a second. A holder has
    // ended when its process identifier names no running process of this
    // user any more (the kernel may have given it to another user's). Throws
    // `platform::foundation::Error` when the session bus cannot be reached
    // or does not answer within 5 s (domain "BrivelExtension.InstanceLock",
    // code `kNoSessionBus`, a description that begins "no session bus"), or
    // refuses the name, or keeps it for a holder that has ended past that
    // second (code `kNameRefused`).
    static std::variant<std::unique_ptr<InstanceLock>, Holder> take(const std::vector<DisplayName>& displays);

    static constexpr int kNoSessionBus = 1;
    static constexpr int kNameRefused = 2;

    // Releases every lock: a copy that starts once this returns finds each
    // display free.
    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    // The bus connection's descriptor, readable when the bus has sent
    // something; -1 when no display was taken or the bus has gone. Owned by
    // the lock.
    int descriptor() const;
    // Handles what the bus has sent (another program's call, say), without
    // waiting. Returns false once the bus has gone away, and with it every
    // lock: the descriptor is closed then, and whoever watched it must stop
    // at once.
    bool processMessages();

private:
    friend struct detail::InstanceLockSteps;

    explicit InstanceLock(std::unique_ptr<sdbus::IConnection> connection);

    std::unique_ptr<sdbus::IConnection> m_connection;
    // Owned on the bus, given back first thing when the lock goes.
    std::vector<std::string> m_names;
    int m_descriptor;
};

} // namespace BrivelExtension
