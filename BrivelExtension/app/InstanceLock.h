#pragma once

// InstanceLock: one copy of the program per user and display. The copy that
// starts first holds a lock for each display it reaches (X11's $DISPLAY,
// Wayland's $WAYLAND_DISPLAY: both where both are set, as an X11 client on a
// Wayland desktop follows the same windows); a copy that finds one of them
// held learns from the kernel which process holds it, and ends.
//
// Each lock is a listening Unix socket bound to a name in the abstract
// namespace, "brivel-extension/<user id>/<x11|wayland>/<hash of the display>",
// the user being the one who started the program (the real user id).
// Of the kernel-released locks it is the one that fits:
// - the kernel frees the name with the socket's last descriptor, however the
//   process ended (SIGKILL included); there is no file, so nothing stays
//   behind and no lock can go stale. The socket is close-on-exec: a program
//   the copy starts does not keep the name after the copy has ended;
// - the name does not depend on the runtime folder, which the desktop runs
//   and the tests make private: their copy still finds the one the user's
//   service started on the same display. A lock file in /run/user/<uid>
//   would, but that folder is missing where no login manager made it, and
//   tests would have to write into it;
// - a copy that finds the name bound connects to it and reads the holder's
//   process and user from the connection (`SO_PEERCRED`); the holder takes
//   no part. Such connections wait on the holder's sockets until it calls
//   `closeWaitingConnections`, which the program's main loop does whenever
//   one of `descriptors()` is readable; until then the waiting room is a few
//   connections, and a copy that finds it full is refused all the same,
//   without the holder's process.
// The abstract namespace is one for every user of the network namespace:
// another user may bind a name first. The kernel names that user, and so
// does `Holder`, so that the refusal does not claim that a copy of ours
// runs. A copy in another network namespace (a container) is not seen.
//
// The display's name enters the socket's name only as a hash: no name,
// however long or odd, changes more than the last part of it.
//
// Not thread-safe: the main thread takes and holds it.
//
//     auto displays = displayNames(getenv("DISPLAY"), getenv("WAYLAND_DISPLAY"), getenv("XDG_RUNTIME_DIR"));
//     auto taken = InstanceLock::take(displays);
//     if (auto* holder = std::get_if<InstanceLock::Holder>(&taken))
//         return refuse(*holder);
//     auto lock = std::move(std::get<std::unique_ptr<InstanceLock>>(taken)); // held until released

#include "platform/foundation/FileDescriptor.h"

#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <sys/types.h>

namespace BrivelExtension {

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
std::vector<DisplayName> displayNames(const char* x11Display, const char* waylandDisplay, const char* runtimeDirectory);

class InstanceLock {
public:
    // Who holds the lock of a display.
    struct Holder {
        DisplayName display;
        // None where the kernel could not tell: the holder's waiting room
        // was full, it was between binding and listening, or it lives in a
        // process namespace this one cannot see.
        std::optional<pid_t> processIdentifier;
        // None where the process is not known either.
        std::optional<uid_t> userIdentifier;
    };

    // Takes the lock of every display in `displays` (of none, when empty),
    // or tells who holds the first one that is taken, taking none then.
    // A name whose holder has just ended is taken. Throws
    // `platform::foundation::Error` (domain NSPOSIXErrorDomain) when a
    // socket cannot be made or bound for another reason.
    static std::variant<std::unique_ptr<InstanceLock>, Holder> take(const std::vector<DisplayName>& displays);

    // Releases every lock.
    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    // The listening sockets, readable while a refused copy's connection
    // waits; owned by the lock.
    std::vector<int> descriptors() const;
    // Closes the connections that refused copies left waiting; returns at
    // once when there are none.
    void closeWaitingConnections();

private:
    explicit InstanceLock(std::vector<platform::foundation::FileDescriptor> sockets);

    std::vector<platform::foundation::FileDescriptor> m_sockets;
};

} // namespace BrivelExtension
