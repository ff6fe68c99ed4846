#pragma once

// missingSessionBusDescription: why the user's session bus could not be
// reached, for a line of text, naming where it was looked for: the address
// in DBUS_SESSION_BUS_ADDRESS, or else the bus in the runtime folder
// ($XDG_RUNTIME_DIR/bus), where the D-Bus libraries look when that is not
// set. The reads of the environment make it fit for the start-up of a
// program, before its threads.
//
//     "no session bus (DBUS_SESSION_BUS_ADDRESS does not answer: Connection refused)"
//     "no session bus (DBUS_SESSION_BUS_ADDRESS is not set, and none answers at $XDG_RUNTIME_DIR/bus: ...)"

#include <string>
#include <string_view>

namespace platform::foundation {

// `why` is the D-Bus library's own reason.
std::string missingSessionBusDescription(std::string_view why);

} // namespace platform::foundation
