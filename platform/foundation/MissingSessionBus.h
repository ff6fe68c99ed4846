#pragma once

// missingSessionBusDescription: why the user's session bus could not be
// reached, for a line of text, naming where it was looked for: the address
// in DBUS_SESSION_BUS_ADDRESS, or else the bus in the runtime folder
// ($XDG_RUNTIME_DIR/bus), where the D-Bus libraries look when that is not
// set. An address that is malformed, or names only files that are no
// sockets, is said to be so, rather than the library's reason (to which
// either is a refused connection). The reads of the environment make it fit
// for the start-up of a program, before its threads.
//
//     "no session bus (DBUS_SESSION_BUS_ADDRESS does not answer: Connection refused)"
//     "no session bus (DBUS_SESSION_BUS_ADDRESS is malformed (an address without a transport such as unix:))"
//     "no session bus (DBUS_SESSION_BUS_ADDRESS names no socket (/home/me/bus is a regular file))"
//     "no session bus (DBUS_SESSION_BUS_ADDRESS is not set, and none answers at $XDG_RUNTIME_DIR/bus: ...)"

#include <string>
#include <string_view>

namespace platform::foundation {

// `why` is the D-Bus library's own reason.
std::string missingSessionBusDescription(std::string_view why);

} // namespace platform::foundation
