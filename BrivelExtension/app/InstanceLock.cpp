#include "BrivelExtension/app/InstanceLock.h"

#include "platform/foundation/Error.h"

#include <QByteArray>
#include <QCryptographicHash>

#include <sdbus-c++/sdbus-c++.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>

#include <unistd.h>

namespace BrivelExtension {

namespace {

using Holder = InstanceLock::Holder;

constexpr char kDomain[] = "BrivelExtension.InstanceLock";
constexpr char kBusService[] = "org.freedesktop.DBus";
constexpr char kBusPath[] = "/org/freedesktop/DBus";
constexpr char kBusInterface[] = "org.freedesktop.DBus";
// A bus that takes the connection but never answers must not hold up the
// start for the library's default of 25 s.
constexpr auto kBusCallTimeout = std::chrono::seconds(5);
// The reply of RequestName with DBUS_NAME_FLAG_DO_NOT_QUEUE.
constexpr std::uint32_t kDoNotQueue = 4;
constexpr std::uint32_t kPrimaryOwner = 1;
constexpr std::uint32_t kExists = 3;
constexpr char kNameHasNoOwner[] = "org.freedesktop.DBus.Error.NameHasNoOwner";

[[noreturn]] void fail(int code, const std::string& description)
{
    throw platform::foundation::Error(
        kDomain, code, { { std::string(platform::foundation::NSLocalizedDescriptionKey), description } });
}

std::unique_ptr<sdbus::IConnection> connectToSessionBus()
{
    try {
        auto connection = sdbus::createSessionBusConnection();
        connection->setMethodCallTimeout(kBusCallTimeout);
        return connection;
    } catch (const sdbus::Error& error) {
        const char* given = std::getenv("DBUS_SESSION_BUS_ADDRESS");
        fail(InstanceLock::kNoSessionBus,
            std::string("no session bus (DBUS_SESSION_BUS_ADDRESS ")
                + (given && *given ? "does not answer" : "is not set") + ": " + error.getMessage() + ")");
    }
}

// Asks for `display`'s name: none when it is ours now, else who holds it.
// Throws sdbus::Error (NameHasNoOwner) when the holder ended while it was
// asked about.
std::optional<Holder> requestName(sdbus::IProxy& bus, const DisplayName& display)
{
    const auto name = InstanceLock::busName(display);
    std::uint32_t reply = 0;
    try {
        bus.callMethod("RequestName")
            .onInterface(kBusInterface)
            .withArguments(name, kDoNotQueue)
            .storeResultsTo(reply);
    } catch (const sdbus::Error& error) {
        fail(InstanceLock::kNameRefused,
            "the session bus refuses the lock of " + display.description() + ": " + error.getMessage());
    }
    if (reply == kPrimaryOwner)
        return std::nullopt;
    if (reply != kExists)
        fail(InstanceLock::kNameRefused,
            "the session bus answers " + std::to_string(reply) + " for the lock of " + display.description());
    // Who holds it. Each answer may find the holder gone: the caller then
    // asks for the name again.
    Holder holder { display, std::nullopt, std::nullopt };
    try {
        std::string owner;
        bus.callMethod("GetNameOwner").onInterface(kBusInterface).withArguments(name).storeResultsTo(owner);
        std::uint32_t user = 0;
        bus.callMethod("GetConnectionUnixUser")
            .onInterface(kBusInterface)
            .withArguments(owner)
            .storeResultsTo(user);
        holder.userIdentifier = user;
        std::uint32_t process = 0;
        bus.callMethod("GetConnectionUnixProcessID")
            .onInterface(kBusInterface)
            .withArguments(owner)
            .storeResultsTo(process);
        if (process > 0)
            holder.processIdentifier = static_cast<pid_t>(process);
    } catch (const sdbus::Error& error) {
        if (error.getName() == kNameHasNoOwner)
            throw;
        // The bus cannot tell the process or the user (one reached over the
        // network, say): what is known stands.
    }
    return holder;
}

std::string normalX11Display(const char* display)
{
    char* host = nullptr;
    int number = 0;
    int screen = 0;
    if (!xcb_parse_display(display, &host, &number, &screen))
        return display;
    std::string name = host;
    std::free(host);
    if (name == "unix")
        name.clear();
    return name + ":" + std::to_string(number);
}

} // namespace

bool InstanceLock::Holder::isIdentifiedAsOwnUsers() const
{
    return userIdentifier && *userIdentifier == ::getuid() && processIdentifier;
}

std::string InstanceLock::busName(const DisplayName& display)
{
    const auto hash
        = QCryptographicHash::hash(QByteArray::fromStdString(display.name), QCryptographicHash::Sha256)
              .toHex()
              .left(32)
              .toStdString();
    return std::string("com.brivel.BrivelExtension.")
        + (display.protocol == DisplayName::Protocol::x11 ? "X11" : "Wayland") + ".D" + hash;
}

std::string DisplayName::description() const
{
    std::string text = (protocol == Protocol::x11 ? "display " : "Wayland display ") + name;
    for (char& c : text) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            c = '?';
    }
    return text;
}

std::vector<DisplayName> displayNames(
    const char* x11Display, const char* waylandDisplay, const char* runtimeDirectory)
{
    std::vector<DisplayName> names;
    if (x11Display && *x11Display)
        names.push_back({ DisplayName::Protocol::x11, normalX11Display(x11Display) });
    if (waylandDisplay && *waylandDisplay) {
        // As libwayland finds the socket: a relative name in the runtime
        // folder.
        std::filesystem::path path = waylandDisplay;
        if (path.is_relative() && runtimeDirectory && *runtimeDirectory == '/')
            path = std::filesystem::path(runtimeDirectory) / path;
        names.push_back({ DisplayName::Protocol::wayland, path.lexically_normal().string() });
    }
    return names;
}

std::variant<std::unique_ptr<InstanceLock>, InstanceLock::Holder> InstanceLock::take(
    const std::vector<DisplayName>& displays)
{
    if (displays.empty())
        return std::unique_ptr<InstanceLock>(new InstanceLock(nullptr));
    auto connection = connectToSessionBus();
    auto bus = sdbus::createProxy(*connection, kBusService, kBusPath);
    for (const auto& display : displays) {
        // A second try where the holder ended while it was asked about.
        for (int attempt = 0;; ++attempt) {
            try {
                if (auto holder = requestName(*bus, display))
                    return std::move(*holder);
                break;
            } catch (const sdbus::Error&) {
                if (attempt > 0)
                    return Holder { display, std::nullopt, std::nullopt };
            }
        }
    }
    bus.reset();
    std::unique_ptr<InstanceLock> lock(new InstanceLock(std::move(connection)));
    // What arrived with the answers waits in the connection, where the
    // descriptor does not tell of it.
    lock->processMessages();
    return lock;
}

InstanceLock::InstanceLock(std::unique_ptr<sdbus::IConnection> connection)
    : m_connection(std::move(connection))
{
}

InstanceLock::~InstanceLock() = default;

int InstanceLock::descriptor() const
{
    return m_connection ? m_connection->getEventLoopPollData().fd : -1;
}

bool InstanceLock::processMessages()
{
    if (!m_connection)
        return true;
    try {
        while (m_connection->processPendingRequest()) { }
        return true;
    } catch (const sdbus::Error&) {
        return false;
    }
}

} // namespace BrivelExtension
