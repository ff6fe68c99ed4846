#include "platform/foundation/MissingSessionBus.h"

#include "platform/foundation/PrintableText.h"

#include <boost/url/pct_string_view.hpp>

#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <sys/stat.h>

namespace platform::foundation {

namespace {

// The transports a D-Bus client may be given.
constexpr std::string_view kTransports[]
    = { "unix", "tcp", "nonce-tcp", "unixexec", "x-machine-unix", "autolaunch", "launchd" };

struct Address {
    std::string transport;
    std::vector<std::pair<std::string, std::string>> keys;
};

// The addresses of a D-Bus address list ("unix:path=/run/user/1000/bus",
// several separated by ';', values %-escaped), or what is wrong with it, in
// words that quote nothing of it.
std::variant<std::vector<Address>, std::string> parseAddresses(std::string_view list)
{
    std::vector<Address> addresses;
    while (!list.empty()) {
        const auto end = list.find(';');
        std::string_view entry = list.substr(0, end);
        list.remove_prefix(end == std::string_view::npos ? list.size() : end + 1);
        if (entry.empty())
            continue;
        const auto colon = entry.find(':');
        if (colon == std::string_view::npos || colon == 0)
            return "an address without a transport such as unix:";
        Address address { std::string(entry.substr(0, colon)), {} };
        entry.remove_prefix(colon + 1);
        while (!entry.empty()) {
            const auto comma = entry.find(',');
            const std::string_view pair = entry.substr(0, comma);
            entry.remove_prefix(comma == std::string_view::npos ? entry.size() : comma + 1);
            const auto equals = pair.find('=');
            if (equals == std::string_view::npos || equals == 0)
                return "a key without a value";
            auto value = boost::urls::make_pct_string_view(pair.substr(equals + 1));
            if (!value)
                return "a bad %-escape";
            address.keys.emplace_back(std::string(pair.substr(0, equals)), value->decode());
        }
        addresses.push_back(std::move(address));
    }
    if (addresses.empty())
        return "no address in it";
    return addresses;
}

std::optional<std::string> valueOf(const Address& address, std::string_view key)
{
    for (const auto& [name, value] : address.keys) {
        if (name == key)
            return value;
    }
    return std::nullopt;
}

const char* kindOf(mode_t mode)
{
    if (S_ISREG(mode))
        return "a regular file";
    if (S_ISDIR(mode))
        return "a folder";
    if (S_ISFIFO(mode))
        return "a FIFO";
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return "a device";
    return "no socket";
}

// What is wrong with the address itself, where that is why nothing answers:
// it is malformed, or it names only files that are no sockets.
std::optional<std::string> faultOfAddress(std::string_view list)
{
    auto parsed = parseAddresses(list);
    if (auto* fault = std::get_if<std::string>(&parsed))
        return "DBUS_SESSION_BUS_ADDRESS is malformed (" + *fault + ")";
    const auto& addresses = std::get<std::vector<Address>>(parsed);
    bool known = false;
    for (const auto& address : addresses) {
        for (auto transport : kTransports)
            known = known || address.transport == transport;
        if (address.transport == "unix" && !valueOf(address, "path") && !valueOf(address, "abstract"))
            return "DBUS_SESSION_BUS_ADDRESS is malformed (a unix: address with neither path= nor abstract=)";
    }
    if (!known)
        return std::string("DBUS_SESSION_BUS_ADDRESS is malformed (no transport that D-Bus knows)");
    // Where it names files only, each of them something else than a socket.
    std::string named;
    for (const auto& address : addresses) {
        const auto path = address.transport == "unix" ? valueOf(address, "path") : std::nullopt;
        struct stat status { };
        if (!path || ::stat(path->c_str(), &status) != 0 || S_ISSOCK(status.st_mode))
            return std::nullopt;
        named += (named.empty() ? "" : ", ") + printableOnOneLine(*path) + " is " + kindOf(status.st_mode);
    }
    return "DBUS_SESSION_BUS_ADDRESS names no socket (" + named + ")";
}

} // namespace

std::string missingSessionBusDescription(std::string_view why)
{
    auto isSet = [](const char* name) {
        const char* value = std::getenv(name);
        return value && *value;
    };
    if (isSet("DBUS_SESSION_BUS_ADDRESS")) {
        if (auto fault = faultOfAddress(std::getenv("DBUS_SESSION_BUS_ADDRESS")))
            return "no session bus (" + *fault + ")";
        return "no session bus (DBUS_SESSION_BUS_ADDRESS does not answer: " + std::string(why) + ")";
    }
    const std::string where = isSet("XDG_RUNTIME_DIR")
        ? "DBUS_SESSION_BUS_ADDRESS is not set, and none answers at $XDG_RUNTIME_DIR/bus"
        : "DBUS_SESSION_BUS_ADDRESS is not set, nor is XDG_RUNTIME_DIR";
    return "no session bus (" + where + ": " + std::string(why) + ")";
}

} // namespace platform::foundation
