/*
 * Tests IPCServer both over real connections and through direct in-process calls of `perform`.
 * Covered are routing an encoded request envelope to the domain it names, the errors sent back for
 * unknown domains and undecodable data, and how the progress and cancellation of a served request
 * behave. Further tests cover domain registration, per-client feedback proxies, starting, socket
 * binding, start announcements, parallel serving and the handshake timeout. The fixture builds
 * each server with a TestDomain first, sharing one probe, and keeps only weak references so
 * TearDown can wait for every server to be released. Answer captures in-process completions, and
 * Rendezvous proves that a set of tasks ran at the same time.
 */
#include "IPCCore/connection/server/ConnectivityRequestDomain.h"
#include "IPCCore/connection/server/EventsRequestDomain.h"
#include "IPCCore/connection/events/GetSubscribersCountRequest.h"
#include "IPCCore/connection/requests/HandshakeRequest.h"
#include "IPCCore/connection/server/IPCServer.h"
#include "IPCCore/connection/tests/support/Running.h"
#include "IPCCore/connection/tests/support/ServiceNames.h"
#include "IPCCore/connection/server/tests/support/TestClient.h"
#include "IPCCore/connection/tests/support/TestDomain.h"
#include "IPCCore/connection/tests/support/Waiting.h"
#include "IPCCore/model/errors/IPCErrorKinds.h"

#include "platform/concurrency/TaskHandle.h"
#include "platform/concurrency/ThreadPool.h"
#include "platform/foundation/CancellationError.h"
#include "platform/foundation/DecodingError.h"
#include "platform/notifications/DistributedNotificationCenter.h"
#include "platform/progress/Progress.h"
#include "platform/testing/LogCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>

using namespace IPCCore;
using namespace IPCCore::testing;
using platform::concurrency::Task;
using platform::foundation::Data;
using platform::foundation::Error;
using platform::foundation::ErrorPointer;
using platform::testing::LogCapture;
using Tracewell::LogLevel;

namespace {

// Addressed to TestDomain through its descriptor, but TestDomain serves no request of this type
// name, so the server answers UnknownRequestType.
struct UnservedRequest {
    static constexpr std::string_view typeName = "IPCCoreTests.UnservedRequest";
    using DomainDescriptor = TestDomainDescriptor;
    using Response = None;
    static constexpr auto codingFields = std::tuple {};
};

// A domain whose class name is not the name its descriptor gives clients.
struct MisnamedDescriptor {
    // Differs from the class name: the server registers the domain as "MisnamedDomain", while
    // clients address "SpelledDifferently", so routing finds no handler.
    static constexpr std::string_view domainNameString = "SpelledDifferently";
    static void registerType(IPCClient&) { }
};

struct MisnamedRequest {
    static constexpr std::string_view typeName = "IPCCoreTests.MisnamedRequest";
    using DomainDescriptor = MisnamedDescriptor;
    using Response = None;
    static constexpr auto codingFields = std::tuple {};
};

// Answers any request with an encoded None; the test expects routing to fail before this is ever
// reached.
class MisnamedDomain final : public RequestDomainBase<MisnamedDomain, MisnamedDescriptor> {
public:
    static constexpr std::string_view typeName = "IPCCoreTests.MisnamedDomain";
    static void registerTypes() { }
    Task<Data> perform(RequestPayload) override { co_return Coders::xpcEncoder().encode(None::none); }
};

// Blocks each arriving thread until `expected` have arrived (or the deadline
// passes); says whether they met.
class Rendezvous {
public:
    explicit Rendezvous(int expected)
        : m_expected(expected)
    {
    }

    // Counts the arrival, then wakes every waiter so each rechecks the count, then waits up to
    // kDeadline. With expected 3, the first two callers block, and the third raises the count to 3
    // and releases all three with true. The count never drops, so any later arrival returns true
    // at once.
    bool arriveAndWait()
    {
        std::unique_lock lock(m_mutex);
        ++m_inside;
        m_changed.notify_all();
        // With a predicate, wait_for returns the predicate's value at the deadline, so false means
        // fewer than `expected` arrived in time.
        return m_changed.wait_for(lock, kDeadline, [&] { return m_inside >= m_expected; });
    }

private:
    const int m_expected;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    // Read and written only while m_mutex is held; both the notify and the predicate depend on
    // that.
    int m_inside = 0; // guarded by m_mutex
};

// Holds its task, without suspending, until `expected` requests are inside
// at once (or the deadline passes), as a request that computes before its
// first suspension does.
struct RendezvousDescriptor {
    static constexpr std::string_view domainNameString = "RendezvousDomain";
    static void registerType(IPCClient&) { }
};

struct RendezvousRequest {
    static constexpr std::string_view typeName = "IPCCoreTests.RendezvousRequest";
    using DomainDescriptor = RendezvousDescriptor;
    using Response = bool;
    static constexpr auto codingFields = std::tuple {};
};

class RendezvousDomain final : public RequestDomainBase<RendezvousDomain, RendezvousDescriptor> {
public:
    static constexpr std::string_view typeName = "IPCCoreTests.RendezvousDomain";
    static void registerTypes() { }

    explicit RendezvousDomain(int expected)
        : m_rendezvous(expected)
    {
    }

    // Blocks the calling thread inside the rendezvous before its only co_return, so each request
    // holds a thread the whole time; the answer is true only if `expected` requests were being
    // performed on distinct threads at once.
    Task<Data> perform(RequestPayload) override
    {
        bool met = m_rendezvous.arriveAndWait();
        co_return Coders::xpcEncoder().encode(met);
    }

private:
    Rendezvous m_rendezvous;
};

// What a completion received, for calls of `perform` made in this process.
struct Answer {
    Signal arrived;
    std::mutex mutex;
    std::optional<Data> data;
    ErrorPointer error;
    // Stays -1 if no request progress was bound on the thread that ran the completion.
    std::int64_t completedUnitsAtAnswer = -1;

    XPCServerInputInterface::Completion completion()
    {
        // Captures `this`, so the Answer must outlive the server's call; each test waits on
        // `arrived` before it reads the fields or returns. Reading currentRequestProgress inside
        // the completion records the units completed at the moment of answering.
        return [this](std::optional<Data> receivedData, ErrorPointer receivedError) {
            {
                std::lock_guard lock(mutex);
                data = std::move(receivedData);
                error = std::move(receivedError);
                if (auto progress = currentRequestProgress.get())
                    completedUnitsAtAnswer = progress->completedUnitCount();
            }
            // Raised after the lock is released, once all three fields are already set.
            arrived.raise();
        };
    }
};

// Lets a test name any domain, including one that is not registered; the result is the encoded
// payload bytes that `perform` accepts.
template<IPCRequest R> Data envelope(const R& request, std::string domain = "TestDomain")
{
    auto payload = RequestPayload::make(request);
    payload.domain = std::move(domain);
    return payload.encode();
}

class IPCServerTest : public ::testing::Test {
protected:
    // TestDomain is always inserted first, with the fixture's probe, so tests can observe and
    // synchronise with requests it serves; any domains passed in are registered after it.
    std::shared_ptr<IPCServer> makeServer(
        ShouldStart shouldStart = ShouldStart::yes, std::vector<std::shared_ptr<RequestDomain>> domains = {})
    {
        domains.insert(domains.begin(), std::make_shared<TestDomain>(probe));
        auto server = IPCServer::create(
            IPCServer::ConnectionInfo::local(), shouldStart, std::move(domains), capture->logger());
        // Only a weak reference is kept, so the fixture never prolongs the server's life and
        // TearDown can tell when it is gone.
        servers.push_back(server);
        return server;
    }

    // The servers' last request tasks may still be finishing.
    void TearDown() override
    {
        // Polls until every server the test created has been destroyed; it fails if one is still
        // alive at the deadline, for example while a request task still holds it.
        EXPECT_TRUE(waitUntil([&] {
            return std::ranges::all_of(servers, [](const auto& server) { return server.expired(); });
        }));
    }

    std::vector<std::weak_ptr<IPCServer>> servers;

    std::shared_ptr<LogCapture> capture = std::make_shared<LogCapture>();
    std::shared_ptr<TestDomain::Probe> probe = std::make_shared<TestDomain::Probe>();
};

bool beginsWith(const std::string& text, std::string_view prefix)
{
    // With a start position of 0, rfind can only match at index 0, so this is a prefix test:
    // "Performing request [EchoRequest<x>]" against "Performing request [" gives 0.
    return text.rfind(prefix, 0) == 0;
}

} // namespace

TEST_F(IPCServerTest, DispatchesARequestToTheDomainItNames)
{
    auto server = makeServer();
    auto client = TestClient::connect(server->endpoint());

    EXPECT_EQ(client->sendBlocking(EchoRequest { "hello" }), "hello");
    // Exactly one verbose line shows that each served request is logged once.
    EXPECT_EQ(capture->countWhere([](const auto& line) {
        return line.level == LogLevel::verbose
            && beginsWith(line.message, "Performing request [EchoRequest<");
    }),
        1u);
}

TEST_F(IPCServerTest, AnswersMissingRequestHandlerWithoutAProgressForAnUnknownDomain)
{
    auto server = makeServer();
    Answer answer;

    // No progress is returned, yet the completion still runs with an error. The one "Performing
    // request [" line and the one error line show the request is logged before the domain lookup
    // fails.
    auto progress = server->perform(envelope(EchoRequest { "x" }, "NowhereDomain"), answer.completion());

    EXPECT_EQ(progress, nullptr);
    ASSERT_TRUE(answer.arrived.wait());
    EXPECT_FALSE(answer.data.has_value());
    ASSERT_NE(answer.error, nullptr);
    EXPECT_TRUE(isIPCErrorWithType<IPCError::MissingRequestHandler>(*answer.error));
    EXPECT_NE(answer.error->localizedDescription().find("NowhereDomain"), std::string::npos);
    EXPECT_EQ(capture->countWhere(
                  [](const auto& line) { return beginsWith(line.message, "Performing request ["); }),
        1u);
    EXPECT_EQ(capture->countWhere([](const auto& line) { return line.level == LogLevel::error; }), 1u);
}

TEST_F(IPCServerTest, AnswersTheDecoderErrorForDataThatIsNotAnEnvelope)
{
    auto server = makeServer();
    Answer answer;

    // '[' ']' is a JSON array, not an envelope object, so decoding fails with the decoder's own
    // error, and the request is never logged as performed.
    auto progress = server->perform(Data { '[', ']' }, answer.completion());

    EXPECT_EQ(progress, nullptr);
    ASSERT_TRUE(answer.arrived.wait());
    ASSERT_NE(answer.error, nullptr);
    EXPECT_EQ(answer.error->domain(), platform::foundation::NSCocoaErrorDomain);
    EXPECT_EQ(answer.error->code(), platform::foundation::DecodingError::kCorruptCode);
    EXPECT_EQ(
        capture->countWhere([](const auto& line) { return beginsWith(line.message, "Performing request"); }),
        0u);
}

TEST_F(IPCServerTest, PassesTheDomainsErrorsBackToTheClient)
{
    auto server = makeServer();
    auto client = TestClient::connect(server->endpoint());

    auto unserved = errorOf(client->send(UnservedRequest {}));
    ASSERT_NE(unserved, nullptr);
    EXPECT_TRUE(isIPCErrorWithType<IPCError::UnknownRequestType>(*unserved));

    // The domain's own error travels back with its domain and code unchanged; here the code is 17.
    auto failing = errorOf(client->send(FailingRequest { 17 }));
    ASSERT_NE(failing, nullptr);
    EXPECT_EQ(failing->domain(), "IPCCoreTests");
    EXPECT_EQ(failing->code(), 17);
}

TEST_F(IPCServerTest, ReachesADomainOnlyUnderItsClassName)
{
    auto server = makeServer(ShouldStart::yes, { std::make_shared<MisnamedDomain>() });
    auto client = TestClient::connect(server->endpoint());

    // Registration is keyed by class name even though the descriptor advertises another name.
    EXPECT_TRUE(server->registeredRequestDomains().contains("MisnamedDomain"));
    auto error = errorOf(client->send(MisnamedRequest {}));
    ASSERT_NE(error, nullptr);
    EXPECT_TRUE(isIPCErrorWithType<IPCError::MissingRequestHandler>(*error));
    EXPECT_NE(error->localizedDescription().find("SpelledDifferently"), std::string::npos);
}

TEST_F(IPCServerTest, CompletesTheProgressBeforeAnswering)
{
    auto server = makeServer();
    Answer answer;

    auto progress = server->perform(envelope(EchoRequest { "done" }), answer.completion());

    ASSERT_NE(progress, nullptr);
    // Every served request gets a progress with 1000 total units; the completion seeing all 1000
    // done shows the progress is completed before the answer is sent.
    EXPECT_EQ(progress->totalUnitCount(), 1000);
    ASSERT_TRUE(answer.arrived.wait());
    EXPECT_EQ(answer.completedUnitsAtAnswer, 1000);
    EXPECT_EQ(answer.data, Coders::xpcEncoder().encode(std::string("done")));
}

TEST_F(IPCServerTest, BindsTheRequestContextAroundTheServedRequest)
{
    auto server = makeServer();
    auto client = TestClient::connect(server->endpoint());

    // Over a connection, the context carries the server, payload, progress and caller connection;
    // a direct `perform` has the server but no caller connection.
    auto overConnection = client->sendBlocking(ContextRequest {});
    EXPECT_TRUE(overConnection.hasServer);
    EXPECT_TRUE(overConnection.hasPayload);
    EXPECT_EQ(overConnection.payloadType, "ContextRequest");
    EXPECT_TRUE(overConnection.hasProgress);
    EXPECT_EQ(overConnection.progressTotal, 1000);
    EXPECT_TRUE(overConnection.hasCallerConnection);

    Answer answer;
    server->perform(envelope(ContextRequest {}), answer.completion());
    ASSERT_TRUE(answer.arrived.wait());
    auto inProcess = Coders::xpcDecoder().decode<RequestContext>(*answer.data);
    EXPECT_TRUE(inProcess.hasServer);
    EXPECT_FALSE(inProcess.hasCallerConnection);
}

TEST_F(IPCServerTest, CancellingTheProgressCancelsTheServedRequest)
{
    auto server = makeServer();
    Answer answer;
    auto payload = RequestPayload::make(WaitForCancellationRequest {});

    auto progress = server->perform(payload.encode(), answer.completion());
    ASSERT_NE(progress, nullptr);
    // Waits until the request is really inside the domain, so the cancel reaches a running request
    // and not one still queued.
    ASSERT_TRUE(probe->waitingStarted.wait());
    progress->cancel();

    ASSERT_TRUE(answer.arrived.wait());
    ASSERT_NE(answer.error, nullptr);
    EXPECT_TRUE(isIPCErrorWithType<IPCError::TaskCancelled>(*answer.error));
    // Even a cancelled request has its progress completed before it answers.
    EXPECT_EQ(answer.completedUnitsAtAnswer, 1000);
    EXPECT_EQ(
        capture->count(LogLevel::verbose, "Request [" + payload.logName() + "] is cancelled by client."), 1u);
}

TEST_F(IPCServerTest, CarriesTheCallersCancellationToTheServedRequestAndBack)
{
    auto server = makeServer();
    auto client = TestClient::connect(server->endpoint());

    auto handle
        = platform::concurrency::spawn([client]() { return client->send(WaitForCancellationRequest {}); });
    ASSERT_TRUE(probe->waitingStarted.wait());
    handle.cancel();
    auto result = platform::concurrency::runBlocking(
        [handle]() -> Task<platform::concurrency::Result<None>> { co_return co_await handle.result(); });

    ASSERT_FALSE(result.isSuccess());
    EXPECT_TRUE(platform::foundation::isCancellationError(result.error()))
        << Error::from(result.error())->debugDescription();
    // Cancelling on the client both surfaces a cancellation error locally and cancels the request
    // on the server, as the probe's signal shows.
    EXPECT_TRUE(probe->waitingCancelled.wait());
}

TEST_F(IPCServerTest, ServesItsOwnBuiltInDomainsInPlaceOfGivenOnes)
{
    auto given = std::make_shared<ConnectivityRequestDomain>();
    auto server = makeServer(ShouldStart::no, { given });

    auto domains = server->registeredRequestDomains();
    // The three entries are ConnectivityRequestDomain, EventsRequestDomain and the fixture's
    // TestDomain; the given connectivity domain is replaced by the server's own instance.
    EXPECT_EQ(domains.size(), 3u);
    ASSERT_TRUE(domains.contains("ConnectivityRequestDomain"));
    EXPECT_NE(domains.at("ConnectivityRequestDomain"), given);
    EXPECT_EQ(domains.at("EventsRequestDomain"), server->eventsDomain());
    // Registration gives the domain a back-reference to its server.
    EXPECT_EQ(domains.at("TestDomain")->server(), server);
    EXPECT_EQ(capture->count(LogLevel::info, "Registered request domain: IPCCore.EventsRequestDomain"), 1u);
}

TEST_F(IPCServerTest, KeepsOneEntryForADomainRegisteredTwice)
{
    auto server = makeServer(ShouldStart::no);
    auto domain = std::make_shared<TestDomain>();

    // The first call replaces the fixture's TestDomain under the same key, and the second leaves
    // that one entry in place. The log count of 3 shows that every registration call is logged,
    // duplicates included: once at creation and twice here.
    server->registerRequestDomain(domain);
    server->registerRequestDomain(domain);

    EXPECT_EQ(server->registeredRequestDomains().size(), 3u);
    EXPECT_EQ(server->registeredRequestDomains().at("TestDomain"), domain);
    EXPECT_EQ(capture->count(LogLevel::info, "Registered request domain: IPCCoreTests.TestDomain"), 3u);
}

TEST_F(IPCServerTest, KeepsAFeedbackProxyPerClientAndDropsADepartedClient)
{
    auto server = makeServer();
    auto first = TestClient::connect(server->endpoint());
    auto second = TestClient::connect(server->endpoint());
    // A request from each client is what gives the server a feedback proxy for it.
    first->sendBlocking(EchoRequest {});
    second->sendBlocking(EchoRequest {});
    ASSERT_TRUE(waitUntil(
        [&] { return server->feedbackProxyCount() == 2 && server->clientConnections().size() == 2; }));

    first->invalidate();

    ASSERT_TRUE(waitUntil(
        [&] { return server->feedbackProxyCount() == 1 && server->clientConnections().size() == 1; }));
    // Both clients run in this process, so the logged PID is this process's own.
    auto pid = std::to_string(::getpid());
    EXPECT_TRUE(capture->waitFor(
        [&](const auto& line) {
            return line.level == LogLevel::valuableInfo
                && line.message == "[IPCServer] client feedback connection PID:" + pid + " invalidated.";
        },
        kDeadline));
    EXPECT_EQ(second->sendBlocking(EchoRequest { "still here" }), "still here");
}

TEST_F(IPCServerTest, StartsOnlyOnce)
{
    auto server = makeServer(ShouldStart::no);
    EXPECT_FALSE(server->isStarted());

    server->start();
    // The second start is ignored; only one "started" line is logged.
    server->start();

    EXPECT_TRUE(server->isStarted());
    EXPECT_EQ(capture->count(LogLevel::info, "started"), 1u);
    auto client = TestClient::connect(server->endpoint());
    EXPECT_EQ(client->sendBlocking(EchoRequest { "once" }), "once");
}

TEST(IPCServer, BindsNothingUntilStartedAndNothingWhenReleasedUnstarted)
{
    auto capture = std::make_shared<LogCapture>();
    auto name = uniqueServiceName("unstarted");
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    // Rebuilds the transport's socket location: under the runtime directory when XDG_RUNTIME_DIR
    // is set, otherwise under a per-user directory in /tmp.
    auto directory = runtime ? std::filesystem::path(runtime) / "brivel-xpc"
                             : std::filesystem::path("/tmp/brivel-xpc-" + std::to_string(::getuid()));
    auto socket = directory / (name + ".sock");

    // This server is created unstarted and dropped at once; no socket file may appear.
    IPCServer::create(name, ShouldStart::no, {}, capture->logger());
    EXPECT_FALSE(std::filesystem::exists(socket));

    auto server = IPCServer::create(name, ShouldStart::no, {}, capture->logger());
    server->start();
    EXPECT_TRUE(std::filesystem::exists(socket));
    server.reset();
    // The transport removes the socket on its own thread, shortly after.
    EXPECT_TRUE(waitUntil([&] { return !std::filesystem::exists(socket); }));
}

TEST(IPCServer, AnnouncesTheStartOfANamedServerOnly)
{
    auto& center = platform::notifications::DistributedNotificationCenter::defaultCenter();
    // Distributed notifications need a session bus; without one the test cannot observe
    // announcements.
    if (!center.isConnected())
        GTEST_SKIP() << "no session bus";
    auto capture = std::make_shared<LogCapture>();
    auto name = uniqueServiceName("announced");
    std::mutex mutex;
    std::vector<std::string> announced;
    Signal marker;
    Signal ours;
    auto announcements = center.addObserver(std::string(IPCServer::kServerDidStartNotification),
        [&](const platform::notifications::Notification& notification) {
            auto service = notification.string(IPCServer::kMachServiceNameKey);
            std::lock_guard lock(mutex);
            announced.push_back(service ? *service : "<none>");
            if (service && *service == name)
                ours.raise();
        });
    // The marker is posted after the local server is created. Because one poster's notifications
    // arrive in order, receiving it means anything the local server posted has arrived too.
    auto markers = center.addObserver("ipccore-tests.marker", [&](const auto&) { marker.raise(); });

    auto local
        = IPCServer::create(IPCServer::ConnectionInfo::local(), ShouldStart::yes, {}, capture->logger());
    // One poster's notifications arrive in order: the marker comes after
    // anything the local server might have posted.
    center.post("ipccore-tests.marker");
    ASSERT_TRUE(marker.wait());
    {
        // Other test processes may share the bus; only announcements that
        // could be ours count.
        std::lock_guard lock(mutex);
        // Every recorded announcement must carry a service name and must not start with this
        // process's prefix, so the local server announced nothing.
        auto ourPrefix = "ipccore-tests.announced." + std::to_string(::getpid()) + ".";
        for (const auto& service : announced)
            EXPECT_TRUE(service != "<none>" && !beginsWith(service, ourPrefix)) << service;
    }

    auto named = IPCServer::create(name, ShouldStart::yes, {}, capture->logger());
    // The named server announces its own name; only after that does the test connect to it by
    // name.
    ASSERT_TRUE(ours.wait());
    auto client = TestClient::connect(name);
    EXPECT_NO_THROW(client->sendBlocking(GetSubscribersCountRequest {}));
    // Releases the client before the servers, so the servers' last request has ended before they
    // are dropped.
    EXPECT_TRUE(releaseAndWait(client));
    EXPECT_TRUE(releaseAndWait(named));
    EXPECT_TRUE(releaseAndWait(local));
}

// Regression: served requests once started on the thread that read them, so
// one request computing before its first suspension held up every other
// request of its connection: four such requests took four times as long as one.
TEST_F(IPCServerTest, RunsTheRequestsOfOneConnectionInParallel)
{
    // Each RendezvousRequest holds a pool thread until all have arrived, so asking for more than
    // the pool has could never be met. With a 2-thread pool, expected is 2.
    auto expected = static_cast<int>(std::min<std::size_t>(4, platform::concurrency::ThreadPool::shared().threadCount()));
    auto server = makeServer(ShouldStart::yes, { std::make_shared<RendezvousDomain>(expected) });
    auto client = TestClient::connect(server->endpoint());

    std::vector<platform::concurrency::TaskHandle<bool>> requests;
    for (int i = 0; i < expected; ++i)
        requests.push_back(platform::concurrency::spawn([client] { return client->send(RendezvousRequest {}); }));
    for (auto& request : requests) {
        // A false result means the deadline passed before every request was being performed at
        // once.
        auto met = platform::concurrency::runBlocking([request]() -> Task<bool> { co_return co_await request.value(); });
        EXPECT_TRUE(met) << "the requests did not run at the same time";
    }
    EXPECT_TRUE(releaseAndWait(client));
}

// Regression guard: a reply's caller goes on on the socket thread that read
// the reply; a caller that then computes, or blocks, must not hold up the
// replies of the other connections that thread serves. Three clients share
// the transport's threads, so at least two of them share one.
TEST_F(IPCServerTest, ACallerThatBlocksAfterItsReplyHoldsUpNoOtherConnection)
{
    // Each caller holds its thread until all three callers are inside the rendezvous, so one
    // caller blocking on a thread that another connection's reply needs would make that rendezvous
    // time out.
    constexpr int kClients = 3;
    auto server = makeServer();
    auto rendezvous = std::make_shared<Rendezvous>(kClients);
    std::vector<std::shared_ptr<TestClient>> clients;
    std::vector<platform::concurrency::TaskHandle<bool>> callers;
    for (int i = 0; i < kClients; ++i) {
        clients.push_back(TestClient::connect(server->endpoint()));
        // A first round trip per client makes every connection ready before any caller starts
        // blocking.
        EXPECT_EQ(clients.back()->sendBlocking(EchoRequest { "connected" }), "connected");
    }
    for (const auto& client : clients) {
        callers.push_back(platform::concurrency::spawn([client, rendezvous]() -> Task<bool> {
            // Named first: g++ 12 destroys a temporary with a destructor
            // inside a co_await expression twice.
            EchoRequest request { "answered" };
            co_await client->send(request);
            // Runs on the thread that delivered the reply and blocks it until all three callers
            // have their replies.
            co_return rendezvous->arriveAndWait();
        }));
    }
    for (auto& caller : callers) {
        auto met = platform::concurrency::runBlocking([caller]() -> Task<bool> { co_return co_await caller.value(); });
        EXPECT_TRUE(met) << "a blocked caller held up another connection's reply";
    }
    for (auto& client : clients)
        EXPECT_TRUE(releaseAndWait(client));
}

// Regression: a connection that never completed its handshake was kept for
// ever; enough idle ones used up the server's descriptors and locked every
// new client out.
TEST_F(IPCServerTest, ClosesAConnectionThatDoesNotCompleteItsHandshakeInTime)
{
    // Created unstarted so the shorter timeout is in force before any connection is accepted.
    auto server = makeServer(ShouldStart::no);
    // Long beside a handshake, which the second client completes first.
    server->setHandshakeTimeout(std::chrono::seconds(3));
    server->start();
    auto handshaken = TestClient::connect(server->endpoint());
    // Completing the handshake keeps this client past the timeout.
    EXPECT_NO_THROW(handshaken->sendBlocking(HandshakeRequest { ClientInfo { { "TestDomain" } } }));

    auto ended = std::make_shared<Signal>();
    // A raw connection that never sends a handshake; the server has to close it on its own.
    auto idle = platform::xpc::Connection::create(server->endpoint());
    // Either handler may be the one that reports the server's close, so both raise the same
    // signal.
    idle->setInterruptionHandler([ended] { ended->raise(); });
    idle->setInvalidationHandler([ended] { ended->raise(); });
    idle->resume();

    EXPECT_TRUE(ended->wait());
    auto pid = std::to_string(::getpid());
    EXPECT_TRUE(capture->waitFor(
        [&](const auto& line) {
            return line.level == LogLevel::error
                && line.message == "closing the connection of PID:" + pid + ": no handshake within 3000 ms";
        },
        kDeadline));
    // Only the client that completed its handshake remains registered.
    EXPECT_TRUE(waitUntil([&] { return server->clientConnections().size() == 1; }));
    EXPECT_EQ(handshaken->sendBlocking(EchoRequest { "still served" }), "still served");
    EXPECT_TRUE(releaseAndWait(handshaken));
}
