// A peer process for the transport's cross-process tests.
//
//   platform-xpc-test-peer serve <name>
//       Listens on <name>; "echo" answers with its payload, "hold" never
//       answers, "exit" ends the process at once, without answering. Prints
//       "ready" once listening.
//   platform-xpc-test-peer exit-holding-connections
//       Keeps a listener and a connected connection in global variables,
//       which outlive the transport's threads at exit, and returns from
//       main; the exit must be clean.
//   platform-xpc-test-peer count-sockets
//       Prints how many sockets it holds besides its standard streams: the
//       ones it inherited.
//   platform-xpc-test-peer raw-connect-as <uid> <socket path>
//       Switches to user <uid>, connects a plain socket to the path and
//       prints "refused" when the first frame is the listener's refusal,
//       else what it got.

#include "platform/xpc/Connection.h"
#include "platform/xpc/ExportedObject.h"
#include "platform/xpc/Listener.h"
#include "platform/xpc/XPCError.h"

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

using namespace platform::xpc;

namespace {

class PeerObject final : public ExportedObject {
public:
    std::shared_ptr<platform::progress::Progress> handleCall(const Selector& selector,
        platform::foundation::Data payload, ReplyHandle reply) override
    {
        if (selector == Selector("exit"))
            std::_Exit(0);
        if (selector == Selector("hold")) {
            std::lock_guard lock(m_mutex);
            m_held.push_back(std::move(reply));
            return nullptr;
        }
        reply.send(std::move(payload), nullptr);
        return nullptr;
    }

private:
    std::mutex m_mutex;
    std::vector<ReplyHandle> m_held;
};

int serve(const std::string& name)
{
    auto listener = Listener::create(name);
    std::mutex mutex;
    std::vector<std::shared_ptr<Connection>> connections;
    listener->setAcceptHandler([&](const std::shared_ptr<Connection>& connection) {
        connection->setExportedObject(std::make_shared<PeerObject>());
        connection->resume();
        std::lock_guard lock(mutex);
        connections.push_back(connection);
        return true;
    });
    listener->resume();
    std::printf("ready\n");
    std::fflush(stdout);
    // Until the test kills it, or a call tells it to exit.
    for (;;)
        ::pause();
}

std::unique_ptr<Listener> g_listener;
std::shared_ptr<Connection> g_client;
std::shared_ptr<Connection> g_server;

int exitHoldingConnections()
{
    g_listener = Listener::anonymous();
    std::mutex mutex;
    std::condition_variable done;
    bool replied = false;
    g_listener->setAcceptHandler([&](const std::shared_ptr<Connection>& connection) {
        connection->setExportedObject(std::make_shared<PeerObject>());
        connection->resume();
        g_server = connection;
        return true;
    });
    g_listener->resume();
    g_client = Connection::create(g_listener->endpoint());
    g_client->resume();
    std::vector<uint8_t> payload { 'h', 'i' };
    g_client->remoteObjectProxy().call("echo", payload, [&](CallResult) {
        std::lock_guard lock(mutex);
        replied = true;
        done.notify_all();
    });
    std::unique_lock lock(mutex);
    done.wait_for(lock, std::chrono::seconds(20), [&] { return replied; });
    std::printf(replied ? "replied\n" : "no reply\n");
    std::fflush(stdout);
    return 0;
}

int countSockets()
{
    int count = 0;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
        auto name = entry.path().filename().string();
        auto target = std::filesystem::read_symlink(entry.path(), error);
        if (!error && std::stoi(name) > 2 && target.string().starts_with("socket:"))
            ++count;
    }
    std::printf("%d\n", count);
    std::fflush(stdout);
    return 0;
}

int rawConnectAs(uid_t user, const std::string& path)
{
    if (::setgid(user) != 0 || ::setuid(user) != 0) {
        std::printf("cannot switch user\n");
        return 2;
    }
    int descriptor = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    if (::connect(descriptor, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        std::printf("cannot connect: %s\n", std::strerror(errno));
        return 0;
    }
    unsigned char frame[5] = {};
    std::size_t got = 0;
    while (got < sizeof(frame)) {
        auto n = ::read(descriptor, frame + got, sizeof(frame) - got);
        if (n <= 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    const unsigned char refusal[5] = { 1, 0, 0, 0, 6 };
    if (got == sizeof(frame) && std::memcmp(frame, refusal, sizeof(frame)) == 0)
        std::printf("refused\n");
    else
        std::printf("got %zu bytes\n", got);
    std::fflush(stdout);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "serve" && argc == 3)
        return serve(argv[2]);
    if (mode == "exit-holding-connections" && argc == 2)
        return exitHoldingConnections();
    if (mode == "count-sockets" && argc == 2)
        return countSockets();
    if (mode == "raw-connect-as" && argc == 4)
        return rawConnectAs(static_cast<uid_t>(std::stoul(argv[2])), argv[3]);
    std::fprintf(stderr,
        "usage: platform-xpc-test-peer serve <name> | exit-holding-connections | count-sockets"
        " | raw-connect-as <uid> <socket path>\n");
    return 64;
}
