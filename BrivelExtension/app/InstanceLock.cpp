#include "BrivelExtension/app/InstanceLock.h"

#include "platform/foundation/Error.h"
#include "platform/foundation/PeerCredentials.h"

#include <QByteArray>
#include <QCryptographicHash>

#include <xcb/xcb.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace BrivelExtension {

namespace {

using platform::foundation::FileDescriptor;

// How many refused copies' connections may wait at once on a holder whose
// main loop has not yet closed them (it runs only once the holder is up).
constexpr int kWaitingRoom = 8;

[[noreturn]] void failSystem(const std::string& what, int error)
{
    throw platform::foundation::Error("NSPOSIXErrorDomain", error,
        { { std::string(platform::foundation::NSLocalizedDescriptionKey), what + ": " + std::strerror(error) } });
}

struct Address {
    sockaddr_un address {};
    socklen_t length = 0;

    const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&address); }
};

// The lock's name in the abstract namespace: a zero byte first, and no
// terminator, the address's length telling where the name ends.
Address lockAddress(const DisplayName& display)
{
    const auto hash = QCryptographicHash::hash(QByteArray::fromStdString(display.name), QCryptographicHash::Sha256)
                          .toHex()
                          .left(32)
                          .toStdString();
    const std::string name = "brivel-extension/" + std::to_string(::getuid())
        + (display.protocol == DisplayName::Protocol::x11 ? "/x11/" : "/wayland/") + hash;
    Address address;
    address.address.sun_family = AF_UNIX;
    std::memcpy(address.address.sun_path + 1, name.data(), name.size());
    address.length = socklen_t(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    return address;
}

// Non-blocking, so that neither a full waiting room nor a waiting
// connection ever holds this copy up.
FileDescriptor newSocket()
{
    FileDescriptor socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!socket.isValid())
        failSystem("cannot make a socket for the lock of each display", errno);
    return socket;
}

// The listening socket that holds `display`'s name, or who holds it.
std::variant<FileDescriptor, InstanceLock::Holder> takeOne(const DisplayName& display)
{
    const Address address = lockAddress(display);
    // A second try where the name was bound yet nothing listened on it: its
    // holder may have ended in between.
    for (int attempt = 0;; ++attempt) {
        auto socket = newSocket();
        if (::bind(socket.get(), address.get(), address.length) == 0) {
            if (::listen(socket.get(), kWaitingRoom) != 0)
                failSystem("cannot hold the lock of " + display.description(), errno);
            return socket;
        }
        if (errno != EADDRINUSE)
            failSystem("cannot take the lock of " + display.description(), errno);
        auto probe = newSocket();
        if (::connect(probe.get(), address.get(), address.length) == 0) {
            InstanceLock::Holder holder { display, std::nullopt, std::nullopt };
            if (auto peer = platform::foundation::readPeerCredentials(probe.get())) {
                if (peer->processIdentifier > 0)
                    holder.processIdentifier = peer->processIdentifier;
                holder.userIdentifier = peer->userIdentifier;
            }
            return holder;
        }
        if (errno != ECONNREFUSED || attempt > 0)
            return InstanceLock::Holder { display, std::nullopt, std::nullopt };
    }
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

std::string DisplayName::description() const
{
    std::string text = (protocol == Protocol::x11 ? "display " : "Wayland display ") + name;
    for (char& c : text) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            c = '?';
    }
    return text;
}

std::vector<DisplayName> displayNames(const char* x11Display, const char* waylandDisplay, const char* runtimeDirectory)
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
    std::vector<FileDescriptor> sockets;
    for (const auto& display : displays) {
        auto taken = takeOne(display);
        if (auto* holder = std::get_if<Holder>(&taken))
            return std::move(*holder);
        sockets.push_back(std::get<FileDescriptor>(std::move(taken)));
    }
    return std::unique_ptr<InstanceLock>(new InstanceLock(std::move(sockets)));
}

InstanceLock::InstanceLock(std::vector<FileDescriptor> sockets)
    : m_sockets(std::move(sockets))
{
}

InstanceLock::~InstanceLock() = default;

std::vector<int> InstanceLock::descriptors() const
{
    std::vector<int> descriptors;
    for (const auto& socket : m_sockets)
        descriptors.push_back(socket.get());
    return descriptors;
}

void InstanceLock::closeWaitingConnections()
{
    for (const auto& socket : m_sockets) {
        // The sockets do not block: the loop ends when none is left.
        while (FileDescriptor(::accept4(socket.get(), nullptr, nullptr, SOCK_CLOEXEC)).isValid()) {
        }
    }
}

} // namespace BrivelExtension
