#include "BrivelExtension/app/InstanceLock.h"

#include "BrivelExtension/app/detail/InstanceLockSteps.h"

#include "platform/foundation/Error.h"
#include "platform/foundation/MissingSessionBus.h"
#include "platform/foundation/PrintableText.h"
#include "platform/foundation/ProcessStatus.h"

#include <QByteArray>
#include <QCryptographicHash>

#include <sdbus-c++/sdbus-c++.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <thread>

#include <unistd.h>

namespace BrivelExtension {

namespace {

using Holder = InstanceLock::Holder;

constexpr char kDomain[] = "BrivelExtension.InstanceLock";
constexpr char kBusService[] = "org.freedesktop.DBus";
constexpr char kBusPath[] = "/org/freedesktop/DBus";
constexpr char kBusInterface[] = "org.freedesktop.DBus";
// A bus that takes the connection but never answers must not hold up the
// start for the library's waits (90 s to let a connection in, 25 s for a
// call's answer).
constexpr auto kBusCallTimeout = std::chrono::seconds(5);
// The bus frees a name once it has seen its holder's connection close,
// which may come after a new copy's first question when the holder was
// killed just before: a name whose holder has ended is asked for again, a
// little later, for up to a second.
constexpr int kAttemptsPerName = 20;
constexpr auto kHolderEndingWait = std::chrono::milliseconds(50);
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

// sd-bus gives a bus up to 90 s to let a connection in, and takes no shorter
// wait: the connection is made on a thread of its own, which is left to
// itself when the bus has not answered in time (the copy then ends).
std::unique_ptr<sdbus::IConnection> connectToSessionBus()
{
    auto connecting = std::make_shared<std::promise<std::unique_ptr<sdbus::IConnection>>>();
    auto connected = connecting->get_future();
    std::thread([connecting] {
        try {
            connecting->set_value(sdbus::createSessionBusConnection());
        } catch (...) {
            connecting->set_exception(std::current_exception());
        }
    }).detach();
    if (connected.wait_for(kBusCallTimeout) != std::future_status::ready) {
        fail(InstanceLock::kNoSessionBus,
            platform::foundation::missingSessionBusDescription(
                "no answer within " + std::to_string(kBusCallTimeout.count()) + " s"));
    }
    try {
        auto connection = connected.get();
        connection->setMethodCallTimeout(kBusCallTimeout);
        return connection;
    } catch (const sdbus::Error& error) {
        fail(InstanceLock::kNoSessionBus,
            platform::foundation::missingSessionBusDescription(error.getMessage()));
    }
}

// Whether `pid` names a process of `user` that runs. The bus names the
// holder's process and user as they were when it connected; once that
// process has ended, the kernel may give its identifier to another process,
// another user's too, which is not the holder. Both reads are of one
// process: its start time is the same before and after.
bool isRunningProcessOf(pid_t pid, uid_t user)
{
    const auto before = platform::foundation::processStatus(pid);
    if (!before || before->hasEnded() || platform::foundation::processEffectiveUser(pid) != user)
        return false;
    const auto after = platform::foundation::processStatus(pid);
    return after && !after->hasEnded() && after->startTime == before->startTime;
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
    return platform::foundation::printableOnOneLine(
        (protocol == Protocol::x11 ? "display " : "Wayland display ") + name);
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
    return detail::InstanceLockSteps::take(displays, {});
}

std::variant<std::unique_ptr<InstanceLock>, InstanceLock::Holder> detail::InstanceLockSteps::take(
    const std::vector<DisplayName>& displays, const std::function<void(int attempt)>& whileHolderEnds)
{
    // Its names taken so far go back to the bus with it when a later one is
    // found held.
    std::unique_ptr<InstanceLock> lock(new InstanceLock(displays.empty() ? nullptr : connectToSessionBus()));
    if (displays.empty())
        return lock;
    auto bus = sdbus::createProxy(*lock->m_connection, kBusService, kBusPath);
    for (const auto& display : displays) {
        for (int attempt = 1;; ++attempt) {
            std::optional<Holder> holder;
            bool holderEnded = false;
            try {
                holder = requestName(*bus, display);
                if (!holder)
                    break;
                // Only a process of this user can be told to have ended.
                holderEnded = holder->isIdentifiedAsOwnUsers()
                    && !isRunningProcessOf(*holder->processIdentifier, *holder->userIdentifier);
            } catch (const sdbus::Error&) {
                holderEnded = true; // while it was asked about
            }
            if (!holderEnded)
                return std::move(*holder);
            if (attempt == kAttemptsPerName) {
                fail(InstanceLock::kNameRefused,
                    "the lock of " + display.description() + " stays held by a process that has ended");
            }
            if (whileHolderEnds)
                whileHolderEnds(attempt);
            std::this_thread::sleep_for(kHolderEndingWait);
        }
        lock->m_names.push_back(InstanceLock::busName(display));
    }
    bus.reset();
    // What arrived with the answers waits in the connection, where the
    // descriptor does not tell of it.
    lock->processMessages();
    return lock;
}

InstanceLock::InstanceLock(std::unique_ptr<sdbus::IConnection> connection)
    : m_connection(std::move(connection))
    , m_descriptor(m_connection ? m_connection->getEventLoopPollData().fd : -1)
{
}

InstanceLock::~InstanceLock()
{
    // Given back before the connection closes: the bus frees the names of a
    // closed connection only once it has noticed, and a copy started right
    // after this one must find them free.
    if (m_descriptor < 0)
        return;
    for (const auto& name : m_names) {
        try {
            m_connection->releaseName(name);
        } catch (const sdbus::Error&) {
            return; // the bus has gone, and the names with it
        }
    }
}

int InstanceLock::descriptor() const
{
    return m_descriptor;
}

bool InstanceLock::processMessages()
{
    if (m_descriptor < 0)
        return m_connection == nullptr;
    try {
        while (m_connection->processPendingRequest()) { }
        return true;
    } catch (const sdbus::Error&) {
        // sd-bus has closed the socket of a connection the bus ended.
        m_descriptor = -1;
        return false;
    }
}

} // namespace BrivelExtension
