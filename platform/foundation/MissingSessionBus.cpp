#include "platform/foundation/MissingSessionBus.h"

#include <cstdlib>

namespace platform::foundation {

std::string missingSessionBusDescription(std::string_view why)
{
    auto isSet = [](const char* name) {
        const char* value = std::getenv(name);
        return value && *value;
    };
    std::string where;
    if (isSet("DBUS_SESSION_BUS_ADDRESS"))
        where = "DBUS_SESSION_BUS_ADDRESS does not answer";
    else if (isSet("XDG_RUNTIME_DIR"))
        where = "DBUS_SESSION_BUS_ADDRESS is not set, and none answers at $XDG_RUNTIME_DIR/bus";
    else
        where = "DBUS_SESSION_BUS_ADDRESS is not set, nor is XDG_RUNTIME_DIR";
    return "no session bus (" + where + ": " + std::string(why) + ")";
}

} // namespace platform::foundation
