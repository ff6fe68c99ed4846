// The client against a server in another process: the test server
// executable (support/IPCTestServer.cpp), started, killed and started again
// by the tests.

#include "IPCCore/connection/client/IPCClient.h"

#include "IPCCore/connection/tests/support/GenerousConfiguration.h"
#include "IPCCore/connection/tests/support/Running.h"
#include "IPCCore/connection/tests/support/ServiceNames.h"
#include "IPCCore/connection/tests/support/TestServiceDomain.h"
#include "IPCCore/connection/tests/support/Waiting.h"
#include "IPCCore/model/errors/IPCError.h"

#include "platform/concurrency/BlockingBridge.h"
#include "platform/concurrency/TaskHandle.h"
#include "platform/foundation/CancellationError.h"
#include "platform/notifications/DistributedNotificationCenter.h"
#include "platform/testing/LogCapture.h"
#include "platform/testing/ChildProcess.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <iostream>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace IPCCore;
using namespace IPCCore::testing::service;
using IPCCore::testing::errorOf;
using IPCCore::testing::uniqueServiceName;
using IPCCore::testing::waitUntil;
using platform::concurrency::runBlocking;
using platform::concurrency::Task;
using platform::testing::ChildProcess;
using platform::testing::LogCapture;
using Clock = std::chrono::steady_clock;

namespace {

constexpr auto kDeadline = IPCCore::testing::kDeadline;

// One run of the test server executable, killed when released.
class ServerProcess {
public:
    enum class Announces : bool { no = false, yes = true };

    // With `published`, the server sends its subscribers a ServiceTestEvent
    // carrying that text every millisecond.
    ServerProcess(std::string serviceName, Announces announces, std::optional<std::string> published = std::nullopt)
        : m_serviceName(std::move(serviceName))
        , m_announces(announces)
        , m_published(std::move(published))
    {
    }

    // Starts the process and waits until it listens; false when it does not
    // say so before the deadline. Throws when it cannot be started.
    bool start()
    {
        std::vector<std::string> arguments { IPC_TEST_SERVER_PATH, m_serviceName };
        if (m_announces == Announces::no)
            arguments.push_back("--silent");
        if (m_published) {
            arguments.push_back("--publish");
            arguments.push_back(*m_published);
        }
        m_process = ChildProcess::start(std::move(arguments));
        return m_process->waitForLine("ready", kDeadline);
    }

    void kill()
    {
        if (m_process)
            m_process->kill();
    }

private:
    std::string m_serviceName;
    Announces m_announces;
    std::optional<std::string> m_published;
    std::unique_ptr<ChildProcess> m_process;
};

class IPCClientAcrossProcessesTest : public ::testing::Test {
protected:
    std::shared_ptr<IPCClient> makeClient(std::vector<AnyRequestDomainDescriptor> descriptors
        = { AnyRequestDomainDescriptor::of<TestServiceDomainDescriptor>() })
    {
        auto client = IPCClient::create(serviceName, ShouldStart::yes, capture->logger("client"), std::move(descriptors));
        client->setConfiguration(IPCCore::testing::kGenerousConfiguration);
        return client;
    }

    bool waitForLine(std::string message)
    {
        return capture->waitFor([&](const LogCapture::Line& line) { return line.message == message; }, kDeadline);
    }

    // Subscribes to the test event; the values received land in `received`.
    SubscriptionToken subscribe(const std::shared_ptr<IPCClient>& client)
    {
        std::function<Task<void>(ServiceTestEvent)> handler = [this](ServiceTestEvent event) -> Task<void> {
            std::lock_guard lock(m_mutex);
            m_received.push_back(event.value);
            co_return;
        };
        return runBlocking(client->addHandler<ServiceTestEvent>(std::nullopt, std::nullopt, handler));
    }

    std::vector<std::int64_t> received()
    {
        std::lock_guard lock(m_mutex);
        return m_received;
    }

    static std::int64_t cancelledCount(const std::shared_ptr<IPCClient>& client)
    {
        return runBlocking(client->perform(StatisticsRequest {})).cancelled;
    }

    // The last `count` lines logged about the connection, one a line, for
    // failure messages.
    std::string lastLines(std::size_t count)
    {
        std::vector<std::string> kept;
        for (const auto& line : capture->lines()) {
            if (!line.message.starts_with("performing request"))
                kept.push_back(line.system + ": " + line.message + "\n");
        }
        std::string text;
        for (auto i = kept.size() > count ? kept.size() - count : 0; i < kept.size(); ++i)
            text += kept[i];
        return text;
    }

    std::string serviceName = uniqueServiceName("client-e2e");
    std::shared_ptr<LogCapture> capture = std::make_shared<LogCapture>();

private:
    std::mutex m_mutex;
    std::vector<std::int64_t> m_received; // guarded by m_mutex
};

TEST_F(IPCClientAcrossProcessesTest, HandshakesAndPerformsRequests)
{
    ServerProcess server(serviceName, ServerProcess::Announces::yes);
    ASSERT_TRUE(server.start());
    auto client = makeClient();

    EXPECT_EQ(runBlocking(client->perform(EchoRequest { "across" })), "across");
    // The connection is usable, and the request answered, before its
    // established handlers have run and the line is logged.
    const auto established = [&] { return capture->count(Tracewell::LogLevel::valuableInfo, "✅ connection established"); };
    ASSERT_TRUE(waitUntil([&] { return established() >= 1; }));
    EXPECT_EQ(established(), 1u);
    auto error = errorOf(client->perform(FailingRequest { "remote failure" }));
    ASSERT_TRUE(error);
    EXPECT_TRUE(isIPCErrorWithType<IPCError::UnregisteredStorage>(*error));
    EXPECT_NE(error->localizedDescription().find("remote failure"), std::string::npos);
}

TEST_F(IPCClientAcrossProcessesTest, EndsARequestTheServerNeverAnswersNearItsTimeoutAndCancelsItThere)
{
    ServerProcess server(serviceName, ServerProcess::Announces::yes);
    ASSERT_TRUE(server.start());
    auto client = makeClient();
    ASSERT_EQ(runBlocking(client->perform(EchoRequest { "warm" })), "warm");

    auto began = Clock::now();
    auto error = errorOf(client->perform(NeverAnswerRequest {}, 0.5));
    auto elapsed = Clock::now() - began;
    ASSERT_TRUE(error);
    EXPECT_TRUE(isIPCErrorWithType<IPCError::RequestTimedOut>(*error));
    EXPECT_NE(error->localizedDescription().find(", timeout: 0.5"), std::string::npos);
    EXPECT_GE(elapsed, std::chrono::milliseconds(450));
    EXPECT_LT(elapsed, std::chrono::seconds(10)) << "generous: the machine may be slow, but it must not wait for ever";
    EXPECT_TRUE(waitUntil([&] { return cancelledCount(client) == 1; }));
}

TEST_F(IPCClientAcrossProcessesTest, CarriesTheCallersCancellationToTheServer)
{
    ServerProcess server(serviceName, ServerProcess::Announces::yes);
    ASSERT_TRUE(server.start());
    auto client = makeClient();
    auto request = platform::concurrency::spawn(
        [client]() -> Task<None> { co_return co_await client->perform(NeverAnswerRequest {}, 60.0); });
    ASSERT_TRUE(waitUntil([&] { return runBlocking(client->perform(StatisticsRequest {})).started == 1; }));

    request.cancel();
    auto error = errorOf([request]() -> Task<None> { co_return co_await request.value(); });
    ASSERT_TRUE(error);
    EXPECT_TRUE(platform::foundation::isCancellationError(*error));
    EXPECT_TRUE(waitUntil([&] { return cancelledCount(client) == 1; }));
}

TEST_F(IPCClientAcrossProcessesTest, DeliversProgressReportedByTheServer)
{
    ServerProcess server(serviceName, ServerProcess::Announces::yes);
    ASSERT_TRUE(server.start());
    auto client = makeClient();
    std::vector<std::int64_t> values;
    std::function<Task<void>(std::int64_t)> progress = [&](std::int64_t value) -> Task<void> {
        values.push_back(value);
        co_return;
    };
    EXPECT_EQ(runBlocking(client->perform(ProgressRequest { 3, 100, 99 }, progress)), "done");
    EXPECT_EQ(values, (std::vector<std::int64_t> { 99, 101, 102, 103 }));
}

TEST_F(IPCClientAcrossProcessesTest, ReconnectsAtOnceWhenTheServerAnnouncesItsRestart)
{
    if (!platform::notifications::DistributedNotificationCenter::defaultCenter().isConnected())
        GTEST_SKIP() << "no session bus";
    auto server = std::make_unique<ServerProcess>(serviceName, ServerProcess::Announces::yes);
    ASSERT_TRUE(server->start());
    auto client = makeClient();
    auto token = subscribe(client);
    runBlocking(client->perform(SendEventRequest { 1, std::nullopt, true }));

    server->kill();
    ASSERT_TRUE(waitForLine("server connection interrupted."));
    ASSERT_TRUE(waitUntil([&] { return !runBlocking(client->isConnected()); }));
    server = std::make_unique<ServerProcess>(serviceName, ServerProcess::Announces::yes);
    ASSERT_TRUE(server->start());

    ASSERT_TRUE(waitForLine("🐣 retrying server connection after receive serverDidStart notification."));
    EXPECT_EQ(runBlocking(client->perform(EchoRequest { "again" })), "again");
    runBlocking(client->perform(SendEventRequest { 2, std::nullopt, true }));
    EXPECT_EQ(received(), (std::vector<std::int64_t> { 1, 2 }));
    EXPECT_EQ(capture->count(Tracewell::LogLevel::warning, "⌛️ retrying server connection after 5s delay."), 0u);
}

TEST_F(IPCClientAcrossProcessesTest, ReconnectsAfterAboutFiveSecondsWithoutAnAnnouncement)
{
    auto server = std::make_unique<ServerProcess>(serviceName, ServerProcess::Announces::no);
    ASSERT_TRUE(server->start());
    auto client = makeClient();
    auto token = subscribe(client);
    runBlocking(client->perform(SendEventRequest { 1, std::nullopt, true }));

    auto killed = Clock::now();
    server->kill();
    ASSERT_TRUE(waitForLine("server connection interrupted."));
    server = std::make_unique<ServerProcess>(serviceName, ServerProcess::Announces::no);
    ASSERT_TRUE(server->start());

    ASSERT_TRUE(waitForLine("⌛️ retrying server connection after 5s delay."));
    EXPECT_EQ(runBlocking(client->perform(EchoRequest { "again" })), "again");
    auto elapsed = Clock::now() - killed;
    EXPECT_GE(elapsed, std::chrono::milliseconds(4900));
    EXPECT_LT(elapsed, std::chrono::seconds(15)) << "generous: one retry 5 s after the loss";
    runBlocking(client->perform(SendEventRequest { 2, std::nullopt, true }));
    EXPECT_EQ(received(), (std::vector<std::int64_t> { 1, 2 }));
}

TEST_F(IPCClientAcrossProcessesTest, TwoInterruptionsWithinFiveSecondsGiveOneRetryFiveSecondsAfterTheSecond)
{
    const std::string interrupted = "server connection interrupted.";
    const std::string retrying = "⌛️ retrying server connection after 5s delay.";
    auto server = std::make_unique<ServerProcess>(serviceName, ServerProcess::Announces::no);
    ASSERT_TRUE(server->start());
    auto client = makeClient();
    ASSERT_EQ(runBlocking(client->perform(EchoRequest { "first" })), "first");

    server->kill();
    ASSERT_TRUE(waitUntil([&] { return capture->count(Tracewell::LogLevel::valuableInfo, interrupted) == 1; }));
    auto firstLoss = Clock::now();
    server = std::make_unique<ServerProcess>(serviceName, ServerProcess::Announces::no);
    ASSERT_TRUE(server->start());
    client->start();
    ASSERT_EQ(runBlocking(client->perform(EchoRequest { "second" })), "second");
    std::this_thread::sleep_until(firstLoss + std::chrono::milliseconds(1500));

    server->kill();
    ASSERT_TRUE(waitUntil([&] { return capture->count(Tracewell::LogLevel::valuableInfo, interrupted) == 2; }));
    auto secondLoss = Clock::now();
    ASSERT_LT(secondLoss - firstLoss, std::chrono::milliseconds(4500)) << "the machine is too slow for this test";
    server = std::make_unique<ServerProcess>(serviceName, ServerProcess::Announces::no);
    ASSERT_TRUE(server->start());

    ASSERT_TRUE(waitForLine(retrying));
    auto retried = Clock::now();
    EXPECT_GE(retried - secondLoss, std::chrono::milliseconds(4900)) << "the first loss's retry was not replaced";
    EXPECT_EQ(runBlocking(client->perform(EchoRequest { "third" })), "third");
    EXPECT_EQ(capture->count(Tracewell::LogLevel::warning, retrying), 1u);
}

// Regression: a server that starts and dies at once, many times over, could
// leave the client "connected" on a dead connection for good (every request
// failed at once, no retry ever came, later start announcements were
// ignored), or disconnected with no retry pending.
TEST_F(IPCClientAcrossProcessesTest, RecoversFromAServerThatKeepsDyingRightAfterItStarts)
{
    std::mt19937 random(std::random_device {}());
    std::uniform_int_distribution<int> lifetime(0, 30);
    auto client = makeClient();
    client->setConfiguration({ .requestTimeout = 10.0, .connectionTimeout = 1.0 });
    constexpr int kFlaps = 12;
    auto began = Clock::now();
    for (int flap = 1; flap <= kFlaps; ++flap) {
        SCOPED_TRACE("start and kill " + std::to_string(flap) + " of " + std::to_string(kFlaps));
        ServerProcess server(serviceName, ServerProcess::Announces::yes);
        ASSERT_TRUE(server.start());
        std::this_thread::sleep_for(std::chrono::milliseconds(lifetime(random)));
    }
    // Shown when CTest's time-out ends the suite: a start takes seconds on a
    // busy machine.
    std::cout << kFlaps << " starts and kills in "
              << std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - began).count() << " ms"
              << std::endl;
    ServerProcess server(serviceName, ServerProcess::Announces::yes);
    ASSERT_TRUE(server.start());

    // A retry comes 5 s after the last loss at the latest; without a session
    // bus there is no announcement to come sooner.
    auto end = Clock::now() + std::chrono::seconds(20);
    bool recovered = false;
    while (!recovered && Clock::now() < end) {
        recovered = !errorOf(client->perform(EchoRequest { "back" }));
        if (!recovered)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_TRUE(recovered) << "the client never reached the server that stayed up; its log ends with:\n"
                           << lastLines(12);
    EXPECT_TRUE(runBlocking(client->isConnected()));
}

// A client that subscribes to the test event and sends echo requests with a
// 1 s time-out, one after the other with 2 ms between, until it is released.
class BusyClient {
public:
    explicit BusyClient(std::shared_ptr<IPCClient> client)
        : m_client(std::move(client))
    {
        std::function<Task<void>(ServiceTestEvent)> handler = [state = m_state](ServiceTestEvent event) -> Task<void> {
            std::lock_guard lock(state->mutex);
            state->eventTexts.insert(event.text);
            co_return;
        };
        m_token = runBlocking(m_client->addHandler<ServiceTestEvent>(std::nullopt, std::nullopt, handler));
        m_client->setConfiguration({ .requestTimeout = 1.0, .connectionTimeout = 1.0 });
        m_requests = std::thread([this] {
            while (!m_stop.load()) {
                auto sent = Clock::now();
                if (!errorOf(m_client->perform(EchoRequest { "busy" }))) {
                    std::lock_guard lock(m_state->mutex);
                    m_state->lastAnsweredRequestSent = sent;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        });
    }
    ~BusyClient()
    {
        stop();
        m_requests.join();
    }
    // Ends the requests after the one under way, which may wait a second
    // for a connection; the destructor waits for it.
    void stop() { m_stop = true; }
    BusyClient(const BusyClient&) = delete;
    BusyClient& operator=(const BusyClient&) = delete;

    // Whether a request sent at `since` or later was answered and an event
    // carrying `text` arrived.
    bool heardFrom(Clock::time_point since, const std::string& text) const
    {
        std::lock_guard lock(m_state->mutex);
        return m_state->lastAnsweredRequestSent >= since && m_state->eventTexts.contains(text);
    }

private:
    // Shared with the event handler, which may run a moment after release.
    struct State {
        std::mutex mutex;
        std::set<std::string> eventTexts; // guarded by mutex
        Clock::time_point lastAnsweredRequestSent; // guarded by mutex
    };
    std::shared_ptr<IPCClient> m_client;
    std::shared_ptr<State> m_state = std::make_shared<State>();
    SubscriptionToken m_token;
    std::atomic<bool> m_stop { false };
    std::thread m_requests;
};

// Its own suite, so that CTest runs it beside the others: it takes a while.
// Its clients' request lines are not kept: thousands a second.
class IPCClientFlappingServiceTest : public IPCClientAcrossProcessesTest {
protected:
    IPCClientFlappingServiceTest() { capture = std::make_shared<LogCapture>(Tracewell::LogLevel::valuableInfo); }
};

// Regression: when a server's last bytes and its hang-up reached a client
// together, the client's transport read the bytes and never saw the end. The
// client stayed "connected" to the dead server for good: every request timed
// out, later start announcements were ignored, and the next server never got
// a connection. Here, in each round, a service is killed 0 to 30 ms after it
// reports ready, several times in a row, 0 to 20 ms before the next starts,
// while it publishes an event every millisecond and every client keeps a
// request going; then one starts for good, every client must reach it, and
// it is killed in turn as the next round begins. With that fault every run
// under AddressSanitizer failed in the first two rounds (12 of 12 runs, and
// 16 of 16 of six rounds, 2 busy cores); the clients are what finds it: with
// four it hid for twenty rounds in 3 of 8 runs. ThreadSanitizer's timing
// hides it more often (3 of 6 runs of ten rounds passed, 6 of 8 of six), so
// that stage mainly looks for races in the same path. A fault made to
// strand a client about ten times less often (1 in 6 runs of 50 kills with
// one client, against 4 to 12 in 10 for that fault) failed in about a third
// of the rounds: six would still catch it in nine runs of ten. Twenty
// rounds took 80 to 96 s on 2 busy cores, too near CTest's time-out.
// The server once published without waiting for anyone: on 2 busy cores the
// clients fell 1,024 events behind, the server gave up on them, and their
// requests' answers waited behind the events, so clients came back after 10
// to 29 s and one now and then not within the deadline. With at most 64
// events unanswered, every client is back within a few seconds, and with the
// fault put back 6 of 6 runs under AddressSanitizer still failed, in the
// first two rounds.
TEST_F(IPCClientFlappingServiceTest, EveryClientRecoversFromAServiceThatKeepsDyingRightAfterItStarts)
{
    constexpr int kClients = 12;
    constexpr int kRounds = 6;
    constexpr int kFlapsPerRound = 8;
    std::mt19937 random(std::random_device {}());
    std::uniform_int_distribution<int> lifetime(0, 30);
    std::uniform_int_distribution<int> pause(0, 20);

    auto first = std::make_unique<ServerProcess>(serviceName, ServerProcess::Announces::yes, "first");
    ASSERT_TRUE(first->start());
    auto started = Clock::now();
    std::vector<std::unique_ptr<BusyClient>> clients;
    for (int index = 0; index < kClients; ++index)
        clients.push_back(std::make_unique<BusyClient>(makeClient()));
    ASSERT_TRUE(waitUntil([&] {
        return std::ranges::all_of(clients, [&](const auto& client) { return client->heardFrom(started, "first"); });
    }));
    first.reset();
    using std::chrono::duration_cast, std::chrono::milliseconds;
    std::cout << "every client reached the first server after "
              << duration_cast<milliseconds>(Clock::now() - started).count() << " ms" << std::endl;

    for (int round = 1; round <= kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        auto roundStarted = Clock::now();
        for (int flap = 0; flap < kFlapsPerRound; ++flap) {
            ServerProcess server(serviceName, ServerProcess::Announces::yes, "flapping");
            ASSERT_TRUE(server.start());
            std::this_thread::sleep_for(std::chrono::milliseconds(lifetime(random)));
            server.kill();
            std::this_thread::sleep_for(std::chrono::milliseconds(pause(random)));
        }
        auto text = "round " + std::to_string(round);
        ServerProcess server(serviceName, ServerProcess::Announces::yes, text);
        ASSERT_TRUE(server.start());
        auto stayed = Clock::now();
        // A client that missed the announcement retries 5 s after its last loss.
        for (int index = 0; index < kClients; ++index) {
            ASSERT_TRUE(waitUntil([&] { return clients[index]->heardFrom(stayed, text); }))
                << "client " << index << " never reached the server that stayed up; the log ends with:\n"
                << lastLines(16);
        }
        // Shown when CTest's time-out ends the test: how far it came, how fast.
        std::cout << "round " << round << " of " << kRounds << ": " << kFlapsPerRound << " starts and kills in "
                  << duration_cast<milliseconds>(stayed - roundStarted).count() << " ms, every client back after "
                  << duration_cast<milliseconds>(Clock::now() - stayed).count() << " ms" << std::endl;
    }
    // All at once rather than one after the other as they are released.
    for (auto& client : clients)
        client->stop();
}

TEST_F(IPCClientAcrossProcessesTest, LogsTheRejectionOfAnIncompatibleClient)
{
    ServerProcess server(serviceName, ServerProcess::Announces::yes);
    ASSERT_TRUE(server.start());
    auto client = makeClient({ AnyRequestDomainDescriptor::of<TestServiceDomainDescriptor>(),
        AnyRequestDomainDescriptor::of<MissingDomainDescriptor>() });
    ASSERT_TRUE(capture->waitFor(
        [](const LogCapture::Line& line) {
            return line.level == Tracewell::LogLevel::error
                && line.message
                == "Incompatible client: [MissingDomain.self] should be registered on client initialization";
        },
        kDeadline));
    EXPECT_FALSE(runBlocking(client->isConnected()));
}

} // namespace
