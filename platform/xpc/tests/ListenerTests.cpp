#include "platform/xpc/Listener.h"

#include "TestSupport.h"
#include "platform/testing/ChildProcess.h"
#include "platform/testing/LogCapture.h"
#include "platform/xpc/XPCError.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

using namespace platform;
using namespace platform::xpc;
using namespace platform::xpc::testing;
using platform::testing::ChildProcess;
using platform::testing::LogCapture;

namespace {

constexpr const char* kService = "com.brivel.test-service";

// Accepts every connection, echoing, and keeps them.
struct EchoServer {
    explicit EchoServer(std::unique_ptr<Listener> created)
        : listener(std::move(created))
    {
        listener->setAcceptHandler(
            [accepted = accepted, invalidations = invalidations](const std::shared_ptr<Connection>& connection) {
                connection->setExportedObject(FunctionObject::echo());
                connection->setInvalidationHandler(counting(invalidations));
                connection->resume();
                accepted->put(connection);
                return true;
            });
    }

    // Shared with the listener's handlers, which may outlive the server by a moment.
    std::shared_ptr<Mailbox<std::shared_ptr<Connection>>> accepted
        = std::make_shared<Mailbox<std::shared_ptr<Connection>>>();
    Counter invalidations = makeCounter();
    std::unique_ptr<Listener> listener;
};

std::shared_ptr<Connection> connect(const std::string& name, Counter invalidations = nullptr,
    Counter interruptions = nullptr)
{
    auto connection = Connection::create(name);
    if (invalidations)
        connection->setInvalidationHandler(counting(invalidations));
    if (interruptions)
        connection->setInterruptionHandler(counting(interruptions));
    connection->resume();
    return connection;
}

bool repliesWith(const std::shared_ptr<Connection>& connection, std::string_view payload)
{
    auto result = callAndWait(connection->remoteObjectProxy(), "echo", payload);
    auto reply = std::get_if<Reply>(&result);
    return reply && reply->data && text(*reply->data) == payload;
}

const foundation::Error& dropReason(const CallResult& result) { return *std::get<DroppedReply>(result).reason; }

std::string socketOf(const TemporaryRuntimeDirectory& directory)
{
    return (directory.socketDirectory() / (std::string(kService) + ".sock")).string();
}

// Connects to the socket at `path` and reads until the listener closes the
// connection; false when it cannot connect or nothing ends it within 10 s.
bool isClosedByListener(const std::string& path)
{
    int descriptor = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    timeval timeout { .tv_sec = 10, .tv_usec = 0 };
    ::setsockopt(descriptor, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    bool closed = false;
    if (::connect(descriptor, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0) {
        char buffer[256];
        ssize_t count;
        while ((count = ::read(descriptor, buffer, sizeof buffer)) > 0) {
        }
        closed = count == 0;
    }
    ::close(descriptor);
    return closed;
}

// The number of refusals a line about refusals at the limit stands for.
std::size_t refusalsIn(const std::string& line)
{
    auto at = line.find("refused ");
    if (at == std::string::npos)
        return 0;
    auto rest = line.substr(at + std::strlen("refused "));
    return rest.starts_with("a connection:") ? 1 : std::stoul(rest);
}

// A socket file that nobody listens on, as a crashed server leaves it.
void leaveStaleSocket(const std::string& path)
{
    int descriptor = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    ASSERT_EQ(::bind(descriptor, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ::close(descriptor);
}

} // namespace

TEST(Listener, ServesANamedServiceInItsPrivateDirectory)
{
    TemporaryRuntimeDirectory directory;
    EchoServer server(Listener::create(kService));
    server.listener->resume();

    struct stat status { };
    ASSERT_EQ(::lstat(directory.socketDirectory().c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0700u);
    auto client = connect(kService);
    EXPECT_TRUE(repliesWith(client, "hello"));
    EXPECT_EQ(client->serviceName(), kService);
}

TEST(Listener, UsesAPerUserDirectoryUnderTmpWithoutRuntimeDirectory)
{
    TemporaryRuntimeDirectory directory;
    ::unsetenv("XDG_RUNTIME_DIR");
    std::string name = "com.brivel.test-tmp-" + std::to_string(::getpid());
    const auto folder = std::filesystem::path("/tmp") / ("brivel-xpc-" + std::to_string(::geteuid()));
    const bool folderExisted = std::filesystem::exists(folder);
    EchoServer server(Listener::create(name));
    server.listener->resume();

    auto expected = folder / (name + ".sock");
    EXPECT_TRUE(std::filesystem::is_socket(expected));
    EXPECT_TRUE(repliesWith(connect(name), "tmp"));
    server.listener->invalidate();
    EXPECT_FALSE(std::filesystem::exists(expected));
    // The folder serves every process of this user: it goes only when this
    // test made it, and only while empty.
    if (!folderExisted) {
        std::error_code ignored;
        std::filesystem::remove(folder, ignored);
    }
}

TEST(Listener, RefusesToReplaceTheSocketOfALiveServer)
{
    TemporaryRuntimeDirectory directory;
    EchoServer first(Listener::create(kService));
    first.listener->resume();
    struct stat before { };
    ASSERT_EQ(::lstat(socketOf(directory).c_str(), &before), 0);

    auto second = Listener::create(kService);
    try {
        second->resume();
        FAIL() << "a second server took the name";
    } catch (const foundation::Error& error) {
        EXPECT_TRUE(isXPCError(error, XPCErrorCode::serviceAlreadyListening)) << error.localizedDescription();
    }
    second.reset();

    struct stat after { };
    ASSERT_EQ(::lstat(socketOf(directory).c_str(), &after), 0);
    EXPECT_EQ(before.st_ino, after.st_ino);
    EXPECT_TRUE(repliesWith(connect(kService), "still here"));
}

TEST(Listener, ReplacesTheStaleSocketOfAServerThatDied)
{
    TemporaryRuntimeDirectory directory;
    std::filesystem::create_directory(directory.socketDirectory());
    std::filesystem::permissions(directory.socketDirectory(), std::filesystem::perms::owner_all);
    leaveStaleSocket(socketOf(directory));

    EchoServer server(Listener::create(kService));
    server.listener->resume();

    EXPECT_TRUE(repliesWith(connect(kService), "fresh"));
}

TEST(Listener, LeavesAFileThatIsNotASocketAlone)
{
    TemporaryRuntimeDirectory directory;
    std::filesystem::create_directory(directory.socketDirectory());
    std::filesystem::permissions(directory.socketDirectory(), std::filesystem::perms::owner_all);
    { std::ofstream(socketOf(directory)) << "data"; }

    auto listener = Listener::create(kService);
    EXPECT_THROW(listener->resume(), foundation::Error);
    EXPECT_TRUE(std::filesystem::is_regular_file(socketOf(directory)));
}

TEST(Listener, BindsNothingUntilResumedAndRemovesItsSocketWhenInvalidated)
{
    TemporaryRuntimeDirectory directory;
    { auto never = Listener::create(kService); }
    EXPECT_FALSE(std::filesystem::exists(directory.socketDirectory()));

    auto listener = Listener::create(kService);
    listener->resume();
    EXPECT_TRUE(std::filesystem::is_socket(socketOf(directory)));
    listener->invalidate();
    EXPECT_FALSE(std::filesystem::exists(socketOf(directory)));
    // Nor is the name's lock file left behind.
    EXPECT_TRUE(std::filesystem::is_empty(directory.socketDirectory()));

    // The name is free again.
    EchoServer next(Listener::create(kService));
    next.listener->resume();
    EXPECT_TRUE(repliesWith(connect(kService), "again"));
}

TEST(Listener, CanBeReplacedRightAfterInvalidation)
{
    // Regression: the socket and the name's lock were released later, on
    // the listener's strand, so a server restarted at once found its own
    // name taken.
    TemporaryRuntimeDirectory directory;
    for (int round = 0; round < 20; ++round) {
        auto listener = Listener::create(kService);
        ASSERT_NO_THROW(listener->resume()) << "round " << round;
        listener->invalidate();
        EXPECT_FALSE(std::filesystem::exists(socketOf(directory)));
    }
    EchoServer last(Listener::create(kService));
    last.listener->resume();
    EXPECT_TRUE(repliesWith(connect(kService), "restarted"));
}

TEST(Listener, RefusesAnUnsafeSocketDirectory)
{
    struct Case {
        const char* name;
        std::function<void(const std::filesystem::path&)> prepare;
    };
    const Case cases[] = {
        { "readable by others",
            [](const std::filesystem::path& path) {
                std::filesystem::create_directory(path);
                std::filesystem::permissions(path, std::filesystem::perms(0755));
            } },
        { "a symbolic link",
            [](const std::filesystem::path& path) {
                auto target = path.parent_path() / "elsewhere";
                std::filesystem::create_directory(target);
                std::filesystem::permissions(target, std::filesystem::perms(0700));
                std::filesystem::create_directory_symlink(target, path);
            } },
        { "a file",
            [](const std::filesystem::path& path) { std::ofstream(path) << "x"; } },
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        TemporaryRuntimeDirectory directory;
        testCase.prepare(directory.socketDirectory());

        auto listener = Listener::create(kService);
        try {
            listener->resume();
            FAIL() << "listened in an unsafe directory";
        } catch (const foundation::Error& error) {
            EXPECT_TRUE(isXPCError(error, XPCErrorCode::unsafeSocketDirectory)) << error.localizedDescription();
        }

        // A client refuses it too.
        auto client = Connection::create(kService);
        auto invalidations = makeCounter();
        client->setInvalidationHandler(counting(invalidations));
        Mailbox<CallResult> outcome;
        client->remoteObjectProxy().call("echo", {}, [&](CallResult result) { outcome.put(std::move(result)); });
        client->resume();
        auto result = outcome.take();
        ASSERT_TRUE(result);
        EXPECT_TRUE(isXPCError(dropReason(*result), XPCErrorCode::unsafeSocketDirectory));
        EXPECT_TRUE(eventually([&] { return invalidations->load() == 1; }));
    }
}

TEST(Listener, RefusesServiceNamesThatCannotNameASocket)
{
    TemporaryRuntimeDirectory directory;
    for (const std::string& name : std::vector<std::string> { "", ".hidden", "a/b", "../up", std::string(101, 'n'), std::string("nul\0x", 5) }) {
        SCOPED_TRACE(name);
        auto listener = Listener::create(name);
        try {
            listener->resume();
            FAIL() << "accepted the name";
        } catch (const foundation::Error& error) {
            EXPECT_TRUE(isXPCError(error, XPCErrorCode::invalidServiceName));
        }
    }
}

TEST(Listener, AcceptHandlerRefusalInvalidatesTheClient)
{
    auto listener = Listener::anonymous();
    auto asked = makeCounter();
    listener->setAcceptHandler([&](const std::shared_ptr<Connection>&) {
        asked->fetch_add(1);
        return false;
    });
    listener->resume();
    auto invalidations = makeCounter();
    auto interruptions = makeCounter();
    auto client = Connection::create(listener->endpoint());
    client->setInvalidationHandler(counting(invalidations));
    client->setInterruptionHandler(counting(interruptions));
    client->resume();

    auto result = callAndWait(client->remoteObjectProxy(), "echo", "");

    EXPECT_TRUE(isXPCError(dropReason(result), XPCErrorCode::peerRefused));
    EXPECT_TRUE(eventually([&] { return invalidations->load() == 1; }));
    EXPECT_EQ(interruptions->load(), 0);
    EXPECT_EQ(asked->load(), 1);
}

TEST(Listener, PeerPolicyRefusesBeforeTheAcceptHandler)
{
    auto listener = Listener::anonymous();
    auto asked = makeCounter();
    listener->setAcceptHandler([&](const std::shared_ptr<Connection>& connection) {
        asked->fetch_add(1);
        connection->resume();
        return true;
    });
    listener->setPeerPolicy(PeerPolicy::sameUser().requiringExecutable({ "/usr/bin/true" }));
    listener->resume();
    auto invalidations = makeCounter();
    auto client = Connection::create(listener->endpoint());
    client->setInvalidationHandler(counting(invalidations));
    client->resume();

    auto result = callAndWait(client->remoteObjectProxy(), "echo", "");

    EXPECT_TRUE(isXPCError(dropReason(result), XPCErrorCode::peerRefused));
    EXPECT_TRUE(eventually([&] { return invalidations->load() == 1; }));
    EXPECT_EQ(asked->load(), 0);
}

TEST(Listener, PeerPolicyAcceptsAnAllowedExecutable)
{
    EchoServer server(Listener::anonymous());
    server.listener->setPeerPolicy(PeerPolicy::sameUser().requiringExecutable({ "/usr/bin/true", "/proc/self/exe" }));
    server.listener->resume();
    auto client = Connection::create(server.listener->endpoint());
    client->resume();
    EXPECT_TRUE(repliesWith(client, "allowed"));
}

TEST(Listener, EndpointConnectionsEndWithTheirListener)
{
    auto listener = Listener::anonymous();
    auto endpoint = listener->endpoint();
    EXPECT_TRUE(endpoint == listener->endpoint());

    // Waiting to be accepted when the listener goes: refused.
    auto waiting = Connection::create(endpoint);
    auto waitingInvalidations = makeCounter();
    waiting->setInvalidationHandler(counting(waitingInvalidations));
    waiting->resume();
    Mailbox<CallResult> outcome;
    waiting->remoteObjectProxy().call("echo", {}, [&](CallResult result) { outcome.put(std::move(result)); });
    ASSERT_FALSE(outcome.take(std::chrono::milliseconds(50)));
    listener.reset();
    auto result = outcome.take();
    ASSERT_TRUE(result);
    EXPECT_TRUE(std::holds_alternative<DroppedReply>(*result));
    EXPECT_TRUE(eventually([&] { return waitingInvalidations->load() == 1; }));

    // Made after the listener went: invalidated on resume.
    auto late = Connection::create(endpoint);
    auto lateInvalidations = makeCounter();
    late->setInvalidationHandler(counting(lateInvalidations));
    late->resume();
    EXPECT_TRUE(eventually([&] { return lateInvalidations->load() == 1; }));
}

TEST(Listener, KeepsAcceptedConnectionsWhenInvalidated)
{
    EchoServer server(Listener::anonymous());
    server.listener->resume();
    auto client = Connection::create(server.listener->endpoint());
    client->resume();
    ASSERT_TRUE(repliesWith(client, "before"));

    server.listener->invalidate();

    EXPECT_TRUE(repliesWith(client, "after"));
}

// Cross-process behaviour, with the test peer executable.

TEST(Listener, DropsRepliesAndInterruptsWhenTheServerProcessDiesMidCall)
{
    TemporaryRuntimeDirectory directory;
    auto peer = ChildProcess::start({ XPC_TEST_PEER_PATH, "serve", kService });
    ASSERT_EQ(peer->readLine(), "ready");
    auto invalidations = makeCounter();
    auto interruptions = makeCounter();
    auto client = connect(kService, invalidations, interruptions);
    ASSERT_TRUE(repliesWith(client, "alive"));
    EXPECT_EQ(client->processIdentifier(), peer->pid());

    Mailbox<CallResult> waiting;
    client->remoteObjectProxy().call("hold", {}, [&](CallResult result) { waiting.put(std::move(result)); });
    auto result = callAndWait(client->remoteObjectProxy(), "exit", "");

    EXPECT_TRUE(isXPCError(dropReason(result), XPCErrorCode::connectionInterrupted));
    EXPECT_TRUE(waiting.take());
    EXPECT_TRUE(eventually([&] { return interruptions->load() == 1; }));
    EXPECT_EQ(invalidations->load(), 0);
    EXPECT_EQ(peer->exitCode(), 0) << peer->errorOutput();

    // The socket it left behind is stale; a new server takes the name.
    EchoServer next(Listener::create(kService));
    next.listener->resume();
    EXPECT_TRUE(repliesWith(connect(kService), "replaced"));
}

TEST(Listener, RefusesProcessesOfAnotherUserByDefault)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "switching the peer to another user needs root";
    TemporaryRuntimeDirectory directory;
    EchoServer server(Listener::create(kService));
    server.listener->resume();
    // The other user must reach the socket to be refused by the policy, not
    // by the file system.
    ::chmod(directory.path().c_str(), 0711);
    ::chmod(directory.socketDirectory().c_str(), 0711);
    ::chmod(socketOf(directory).c_str(), 0777);

    auto peer = ChildProcess::start({ XPC_TEST_PEER_PATH, "raw-connect-as", "65534", socketOf(directory) });

    EXPECT_EQ(peer->readLine(), "refused");
    EXPECT_EQ(peer->exitCode(), 0) << peer->errorOutput();
    EXPECT_FALSE(server.accepted->take(std::chrono::milliseconds(50)));
}

// Regression: the transport's sockets were inherited by every process this
// one started, and a child holding a copy of a connection's socket kept its
// peer from seeing the end when this process went away.
TEST(Listener, ProcessesStartedMeanwhileInheritNoneOfItsSockets)
{
    TemporaryRuntimeDirectory directory;
    EchoServer named(Listener::create(kService));
    named.listener->resume();
    EchoServer anonymous(Listener::anonymous());
    anonymous.listener->resume();
    auto client = connect(kService);
    auto inProcess = Connection::create(anonymous.listener->endpoint());
    inProcess->resume();
    ASSERT_TRUE(repliesWith(client, "named"));
    ASSERT_TRUE(repliesWith(inProcess, "endpoint"));
    auto namedServerSide = named.accepted->take();
    auto anonymousServerSide = anonymous.accepted->take();
    ASSERT_TRUE(namedServerSide && anonymousServerSide);

    auto peer = ChildProcess::start({ XPC_TEST_PEER_PATH, "count-sockets" });
    EXPECT_EQ(peer->readLine(), "0") << "inherited: the listening socket or an end of a connection";
    EXPECT_EQ(peer->exitCode(), 0) << peer->errorOutput();
}

TEST(Listener, ExitsCleanlyWithConnectionsHeldPastMain)
{
    // Regression: connections held by static objects were destroyed after
    // the transport's event loops, and closed their sockets against freed
    // contexts at exit.
    auto peer = ChildProcess::start({ XPC_TEST_PEER_PATH, "exit-holding-connections" });
    EXPECT_EQ(peer->readLine(), "replied");
    EXPECT_EQ(peer->exitCode(), 0) << peer->errorOutput();
}

// A listener of `kService` that keeps two connections at most, and holds
// two that it has served.
struct FullListener {
    FullListener()
    {
        server.listener->setLogger(log->logger());
        server.listener->setConnectionLimits({ .maximumConnections = 2 });
        server.listener->resume();
        first = connect(kService);
        second = connect(kService);
        EXPECT_TRUE(repliesWith(first, "first"));
        EXPECT_TRUE(repliesWith(second, "second"));
    }

    TemporaryRuntimeDirectory directory;
    EchoServer server { Listener::create(kService) };
    std::shared_ptr<LogCapture> log = std::make_shared<LogCapture>();
    std::shared_ptr<Connection> first;
    std::shared_ptr<Connection> second;
};

// Regression: connections were not bounded: 1,100 idle ones used up the
// serving process's descriptors and locked every new client out.
TEST(Listener, RefusesConnectionsPastItsLimitAndAcceptsAgainOnceOneEnds)
{
    FullListener full;
    auto& [directory, server, log, first, second] = full;

    auto refusedInvalidations = makeCounter();
    auto refused = connect(kService, refusedInvalidations);
    auto result = callAndWait(refused->remoteObjectProxy(), "echo", "third");
    EXPECT_TRUE(isXPCError(dropReason(result), XPCErrorCode::peerRefused)) << dropReason(result).debugDescription();
    EXPECT_TRUE(eventually([&] { return refusedInvalidations->load() == 1; }));
    EXPECT_EQ(log->messagesContaining("refused a connection: 2 connections are open").size(), 1u);
    EXPECT_TRUE(repliesWith(second, "unaffected"));

    // The server learns of the end after its slot is free.
    first->invalidate();
    ASSERT_TRUE(eventually([&] { return server.invalidations->load() == 1; }));
    auto later = connect(kService);
    EXPECT_TRUE(repliesWith(later, "later"));
}

// Regression: a peer of the same user that kept the listener's connections
// full and reconnected as soon as each attempt was refused made it write a
// line per attempt, 20,771 lines in 10 s.
TEST(Listener, LogsTheRefusalsAtItsLimitAboutOnceASecondWithTheirCount)
{
    FullListener full;
    auto& [directory, server, log, first, second] = full;

    const auto start = std::chrono::steady_clock::now();
    std::size_t refused = 0;
    while (std::chrono::steady_clock::now() - start < std::chrono::seconds(2)) {
        ASSERT_TRUE(isClosedByListener(socketOf(directory)));
        ++refused;
    }
    const auto seconds = std::chrono::ceil<std::chrono::seconds>(std::chrono::steady_clock::now() - start).count();

    // The last ones are reported once their second has run out.
    const std::string atLimit = "2 connections are open, the most this listener keeps";
    auto reported = [&] {
        std::size_t total = 0;
        for (const auto& line : log->messagesContaining(atLimit))
            total += refusalsIn(line);
        return total;
    };
    EXPECT_TRUE(eventually([&] { return reported() >= refused; })) << reported() << " of " << refused;
    EXPECT_EQ(reported(), refused);
    auto lines = log->messagesContaining(atLimit);
    EXPECT_GE(lines.size(), 2u);
    EXPECT_LE(lines.size(), static_cast<std::size_t>(seconds) + 2) << refused << " refused in " << seconds << " s";
    EXPECT_EQ(refusalsIn(lines.front()), 1u) << "the first at once, alone";
    EXPECT_TRUE(repliesWith(second, "unaffected"));
}
