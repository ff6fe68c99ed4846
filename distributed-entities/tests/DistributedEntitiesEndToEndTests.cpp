// Clients mirroring an entity of an in-process server, over real
// connections: fetch, update, events, failures, reconnection.

#include "distributed-entities/DistributedEntitiesRequestDomain.h"
#include "distributed-entities/DistributedEntityRepository.h"
#include "distributed-entities/tests/support/TestEntity.h"

#include "IPCCore/connection/client/Exposed.h"
#include "IPCCore/connection/server/IPCServer.h"
#include "IPCCore/connection/tests/support/GenerousConfiguration.h"
#include "IPCCore/connection/tests/support/Running.h"
#include "IPCCore/connection/tests/support/ServiceNames.h"
#include "IPCCore/connection/tests/support/Waiting.h"
#include "IPCCore/model/errors/IPCError.h"

#include "platform/concurrency/BlockingBridge.h"
#include "platform/concurrency/TaskHandle.h"
#include "platform/concurrency/ThrowingTaskGroup.h"
#include "platform/concurrency/tests/support/ConcurrencyTestSupport.h"
#include "platform/testing/LogCapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

using namespace IPCDistributed;
using namespace IPCDistributed::testing;
using IPCCore::AnyRequestDomainDescriptor;
using IPCCore::IPCClient;
using IPCCore::IPCServer;
using IPCCore::ShouldStart;
using IPCCore::testing::errorOf;
using IPCCore::testing::waitUntil;
using platform::concurrency::runBlocking;
using platform::concurrency::Task;
using platform::concurrency::testing::AsyncGate;
using platform::testing::LogCapture;

namespace {

using BoardReference = std::shared_ptr<DistributedReference<Board>>;

// What a mirror reported to its change callback, in order.
class ChangeLog {
public:
    DistributedReferenceProtocol<Board>::EntityChange callback()
    {
        return [this](const Board& board) {
            std::lock_guard lock(m_mutex);
            m_boards.push_back(board);
        };
    }
    std::vector<Board> boards() const
    {
        std::lock_guard lock(m_mutex);
        return m_boards;
    }
    std::vector<std::int64_t> counts() const
    {
        std::vector<std::int64_t> counts;
        for (const auto& board : boards())
            counts.push_back(board.count);
        return counts;
    }
    std::size_t size() const { return boards().size(); }

private:
    mutable std::mutex m_mutex;
    std::vector<Board> m_boards; // guarded by m_mutex
};

class DistributedEntitiesTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { registerTestEntity(); }

    std::shared_ptr<IPCClient> makeClient(IPCClient::ConnectionInfo info)
    {
        auto client = IPCClient::create(std::move(info), ShouldStart::yes, capture->logger("client"),
            { AnyRequestDomainDescriptor::of<DistributedEntitiesRequestDomainDescriptor>() });
        client->setConfiguration(IPCCore::testing::kGenerousConfiguration);
        return client;
    }
    // A reference may be taken at once: the refresh that the client's first
    // connection starts leaves out what was fetched over that connection.
    std::shared_ptr<IPCClient> makeClient() { return makeClient(IPCClient::ConnectionInfo::localServer(server)); }

    std::size_t connectionsEstablished() const
    {
        return capture->count(Tracewell::LogLevel::valuableInfo, "✅ connection established");
    }

    static BoardReference reference(const std::shared_ptr<IPCClient>& client)
    {
        return runBlocking(distributedReference<BoardKey>(client));
    }

    template<typename Value>
    static void update(const BoardReference& reference, IPCCore::WritableKeyPath<Board, Value> keyPath, Value value)
    {
        runBlocking(reference->update(std::move(keyPath), std::move(value)));
    }

    static std::int64_t codeOf(const platform::foundation::ErrorPointer& error)
    {
        EXPECT_NE(error, nullptr);
        if (!error)
            return -1;
        EXPECT_EQ(error->domain(), "IPCCore");
        return error->code();
    }

    std::shared_ptr<LogCapture> capture = std::make_shared<LogCapture>();
    std::shared_ptr<DistributedEntitiesRequestDomain> domain = std::make_shared<DistributedEntitiesRequestDomain>();
    std::shared_ptr<IPCServer> server
        = IPCServer::create(IPCServer::ConnectionInfo::local(), ShouldStart::yes, { domain }, capture->logger("server"));
};

TEST_F(DistributedEntitiesTest, FetchesTheDefaultValueAndSeesItsOwnUpdateWhenTheUpdateReturns)
{
    auto client = makeClient();
    auto board = reference(client);
    EXPECT_EQ(runBlocking(board->entity()), BoardKey::defaultValue());

    update(board, Board::countPath(), std::int64_t(3));
    EXPECT_EQ(runBlocking(board->subscript(Board::countPath())), 3) << "the event arrives before the update returns";
    update(board, Board::volumePath(), std::int64_t(9));
    EXPECT_EQ(runBlocking(board->entity()).settings, (Settings { "light", 9 }));

    // A new client is served from the same storage.
    auto other = makeClient();
    EXPECT_EQ(runBlocking(reference(other)->subscript(Board::countPath())), 3);
}

// Regression: the first fetch raced with the update-event subscription, which
// is made in a task of its own, so an update made between the two never
// reached the new mirror.
TEST_F(DistributedEntitiesTest, AMirrorFollowsEveryUpdateMadeAfterItsReferenceIsGiven)
{
    for (std::int64_t round = 1; round <= 10; ++round) {
        SCOPED_TRACE(round);
        auto client = makeClient();
        auto board = reference(client);
        runBlocking(domain->handleUpdateEntity(UpdateEntityRequest::make(storageKey<BoardKey>(), Board::countPath(), round)));
        EXPECT_EQ(runBlocking(board->subscript(Board::countPath())), round);
        // An update is sent to every subscriber the server still knows, and
        // fails for one whose connection has just ended: the next round's
        // comes once this client is gone from the server.
        ASSERT_TRUE(IPCCore::testing::releaseAndWait(client));
        ASSERT_TRUE(waitUntil([&] { return server->clientConnections().empty() && server->feedbackProxyCount() == 0; }));
    }
}

TEST_F(DistributedEntitiesTest, GivesOneReferencePerClientAndStorageKey)
{
    auto client = makeClient();
    auto other = makeClient();
    BoardReference first;
    BoardReference second;
    // Two overlapping first requests end with the one stored reference.
    std::thread racing([&] { second = reference(client); });
    first = reference(client);
    racing.join();
    EXPECT_EQ(first, second);
    EXPECT_EQ(reference(client), first);
    EXPECT_NE(reference(other), first);
}

TEST_F(DistributedEntitiesTest, ReportsChangesOnlyWhenTheServingSideChangedSomething)
{
    auto client = makeClient();
    auto board = reference(client);
    ChangeLog changes;
    runBlocking(board->onEntityChange(changes.callback()));

    update(board, Board::countPath(), std::int64_t(0));
    update(board, Board::notePath(), std::string(""));
    EXPECT_EQ(changes.size(), 0u) << "equal values send no event";

    // The settings are always written, and so always broadcast.
    update(board, Board::settingsPath(), BoardKey::defaultValue().settings);
    EXPECT_EQ(changes.size(), 1u);
    update(board, Board::notePath(), std::string("hello"));
    ASSERT_EQ(changes.size(), 2u);
    EXPECT_EQ(changes.boards().back().note, "hello");
}

// Regression: a reference made as its client's connection came up was
// fetched before the connection-established handlers ran (the requests that
// wait for a connection go first), and the refresh those handlers start
// fetched it again and reported its unchanged value as a change.
TEST_F(DistributedEntitiesTest, TheRefreshOfANewConnectionLeavesOutAReferenceFetchedOverIt)
{
    auto client = IPCClient::create(IPCClient::ConnectionInfo::localServer(server), ShouldStart::no,
        capture->logger("client"), { AnyRequestDomainDescriptor::of<DistributedEntitiesRequestDomainDescriptor>() });
    client->setConfiguration(IPCCore::testing::kGenerousConfiguration);
    // Holds the connection-established handlers, the refresh among them,
    // until the reference is made and watched.
    AsyncGate handlersMayRun;
    IPCCore::Exposed exposed(client);
    auto handlers = exposed.didEstablishConnectionHandlers();
    handlers.insert(handlers.begin(), [&handlersMayRun]() -> Task<void> { co_await handlersMayRun.wait(); });
    exposed.setDidEstablishConnectionHandlers(std::move(handlers));
    client->start();

    auto board = reference(client);
    ChangeLog changes;
    runBlocking(board->onEntityChange(changes.callback()));
    handlersMayRun.open();
    ASSERT_TRUE(waitUntil([&] { return connectionsEstablished() == 1; }));
    // An update that comes well after the refresh would have.
    update(reference(makeClient()), Board::countPath(), std::int64_t(5));
    EXPECT_EQ(changes.counts(), (std::vector<std::int64_t> { 5 }));
}

// An update event handler that updates the same storage: its update is
// applied at once, and every mirror sees both changes in the order they were
// applied. (The serving side held the storage until every client had handled
// the first event, so the inner update waited out its request time-out.)
TEST_F(DistributedEntitiesTest, AnUpdateFromAnUpdateEventHandlerIsAppliedAtOnceAndSeenInOrder)
{
    std::vector<std::shared_ptr<IPCClient>> clients { makeClient(), makeClient(), makeClient() };
    auto& reacting = clients[1];
    // Generous for an update that nothing holds up.
    reacting->setConfiguration({ .requestTimeout = 5.0, .connectionTimeout = 60.0 });
    std::vector<BoardReference> boards;
    std::vector<std::unique_ptr<ChangeLog>> logs;
    for (auto& client : clients) {
        boards.push_back(reference(client));
        logs.push_back(std::make_unique<ChangeLog>());
        runBlocking(boards.back()->onEntityChange(logs.back()->callback()));
    }
    std::atomic<bool> reacted { false };
    platform::foundation::ErrorPointer innerFailure;
    std::function<Task<void>(SynchronizeDistributedUpdateEvent)> react
        = [&reacted, &innerFailure, board = boards[1]](SynchronizeDistributedUpdateEvent) -> Task<void> {
        if (reacted.exchange(true))
            co_return;
        try {
            auto updating = board->update(Board::countPath(), std::int64_t(2));
            co_await std::move(updating);
        } catch (...) {
            innerFailure = platform::foundation::Error::current();
        }
    };
    auto token = runBlocking(reacting->addHandler<SynchronizeDistributedUpdateEvent>(std::nullopt, std::nullopt, react));

    // Returns once every client has handled the event, the reacting one's
    // handler and so its update included.
    update(boards[0], Board::countPath(), std::int64_t(1));
    EXPECT_TRUE(reacted.load());
    EXPECT_FALSE(innerFailure) << innerFailure->localizedDescription();
    EXPECT_EQ(runBlocking(performGetEntityRequest(clients[0], "BoardKey")).get<Board>()->count, 2);
    for (std::size_t index = 0; index < logs.size(); ++index)
        EXPECT_EQ(logs[index]->counts(), (std::vector<std::int64_t> { 1, 2 })) << "client " << index;
}

// A subscriber that stays connected but does not answer the update event
// holds up the answers to updates, not the updates: a later one is applied
// and reaches the other clients meanwhile.
TEST_F(DistributedEntitiesTest, ASubscriberThatDoesNotAnswerHoldsUpNoLaterUpdate)
{
    auto stalled = makeClient();
    auto first = makeClient();
    auto second = makeClient();
    auto watcher = makeClient();
    auto stalledBoard = reference(stalled);
    auto firstBoard = reference(first);
    auto secondBoard = reference(second);
    auto watched = reference(watcher);
    ChangeLog seen;
    runBlocking(watched->onEntityChange(seen.callback()));
    AsyncGate answer;
    std::function<Task<void>(SynchronizeDistributedUpdateEvent)> stall
        = [&answer](SynchronizeDistributedUpdateEvent) -> Task<void> { co_await answer.wait(); };
    auto token = runBlocking(stalled->addHandler<SynchronizeDistributedUpdateEvent>(std::nullopt, std::nullopt, stall));

    platform::foundation::ErrorPointer firstFailure;
    platform::foundation::ErrorPointer secondFailure;
    std::thread firstUpdate([&] { firstFailure = errorOf(firstBoard->update(Board::countPath(), std::int64_t(1))); });
    EXPECT_TRUE(waitUntil([&] { return seen.size() == 1; }));
    std::thread secondUpdate([&] { secondFailure = errorOf(secondBoard->update(Board::countPath(), std::int64_t(2))); });
    EXPECT_TRUE(waitUntil([&] { return seen.size() == 2; })) << "the second update waited for the first one's answers";
    answer.open();
    firstUpdate.join();
    secondUpdate.join();
    EXPECT_FALSE(firstFailure) << firstFailure->localizedDescription();
    EXPECT_FALSE(secondFailure) << secondFailure->localizedDescription();
    EXPECT_EQ(seen.counts(), (std::vector<std::int64_t> { 1, 2 }));
    EXPECT_EQ(runBlocking(stalledBoard->subscript(Board::countPath())), 2);
}

TEST_F(DistributedEntitiesTest, AnswersBadRequestsWithTheirErrorKindAndChangesNothing)
{
    auto client = makeClient();
    auto board = reference(client);
    ChangeLog changes;
    runBlocking(board->onEntityChange(changes.callback()));
    struct Case {
        const char* name;
        std::function<Task<void>()> send;
        std::int64_t code;
    };
    auto send = [client](auto request) -> std::function<Task<void>()> {
        return [client, request]() -> Task<void> {
            auto performing = client->perform(request);
            co_await std::move(performing);
        };
    };
    const std::vector<Case> cases {
        // A wrong-typed value must not read as an update that changed nothing.
        { "wrong type", send(UpdateEntityRequest { "BoardKey", "count", IPCCore::erasedToAnyCodable(std::string("7")) }), 16 },
        { "wrong type of a nested property",
            send(UpdateEntityRequest { "BoardKey", "settings", IPCCore::erasedToAnyCodable(std::int64_t(7)) }), 16 },
        { "unpublished key path", send(UpdateEntityRequest { "BoardKey", "title", IPCCore::erasedToAnyCodable(std::string("x")) }), 4 },
        { "unregistered storage", send(GetEntityRequest { "NoSuchKey" }), 8 },
        { "update of an unregistered storage",
            send(UpdateEntityRequest { "NoSuchKey", "count", IPCCore::erasedToAnyCodable(std::int64_t(1)) }), 8 },
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        EXPECT_EQ(codeOf(errorOf(testCase.send)), testCase.code);
    }
    auto error = errorOf(board->update(Board::titlePath(), std::string("x")));
    EXPECT_EQ(codeOf(error), 4) << "a key path the entity does not publish fails before sending";

    EXPECT_EQ(changes.size(), 0u);
    EXPECT_EQ(runBlocking(board->entity()), BoardKey::defaultValue());
    EXPECT_EQ(runBlocking(performGetEntityRequest(client, "BoardKey")).get<Board>()->count, 0);
}

TEST_F(DistributedEntitiesTest, RejectsARequestTypeThatDiffersOnlyInCase)
{
    auto payload = IPCCore::RequestPayload::make(GetEntityRequest { "BoardKey" });
    payload.type = "getEntityRequest";
    EXPECT_EQ(codeOf(errorOf(domain->perform(payload))), 7);
}

struct LateKey {
    static constexpr std::string_view typeName = "DistributedEntitiesTests.LateKey";
    using Entity = Board;
    static Board defaultValue() { return Board { 41, "late", {}, "" }; }
};

TEST_F(DistributedEntitiesTest, ServesAStorageOnceItsKeyIsRegisteredWhileRunning)
{
    auto client = makeClient();
    EXPECT_EQ(codeOf(errorOf(distributedReference<LateKey>(client))), 8);
    registerDistributedEntityKey<LateKey>();
    auto late = runBlocking(distributedReference<LateKey>(client));
    EXPECT_EQ(runBlocking(late->subscript(Board::countPath())), 41);
}

TEST_F(DistributedEntitiesTest, AReferenceOutlivingItsClientKeepsItsEntityAndFailsToLookUpTheClient)
{
    auto client = makeClient();
    auto board = reference(client);
    update(board, Board::countPath(), std::int64_t(5));
    ASSERT_TRUE(IPCCore::testing::releaseAndWait(client));

    auto error = errorOf(board->update(Board::countPath(), std::int64_t(6)));
    EXPECT_EQ(codeOf(error), 9);
    EXPECT_EQ(error->localizedDescription(), "Fail to lookup IPCClient");
    EXPECT_EQ(codeOf(errorOf(board->refreshEntity())), 9);
    EXPECT_EQ(runBlocking(board->subscript(Board::countPath())), 5);
}

struct UnregisteredKey {
    static constexpr std::string_view typeName = "DistributedEntitiesTests.UnregisteredKey";
    using Entity = Board;
    static Board defaultValue() { return {}; }
};

TEST_F(DistributedEntitiesTest, ReportsAFailedFirstFetchThroughTheCompletionOnce)
{
    auto client = makeClient();
    std::atomic<int> calls { 0 };
    std::atomic<bool> failed { false };
    IPCCore::testing::Signal done;
    distributedReference<UnregisteredKey>(client, [&](auto result) {
        ++calls;
        failed = !result.isSuccess();
        done.raise();
    });
    ASSERT_TRUE(done.wait());
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(calls.load(), 1);
    EXPECT_TRUE(failed.load());
}

// Concurrent updates of one storage from several clients: every mirror saw
// the same sequence of values, in the order the serving side applied them,
// and ends on the serving side's final value.
TEST_F(DistributedEntitiesTest, MirrorsOfConcurrentWritersSeeOneOrderAndEndEqual)
{
    constexpr int kClients = 3;
    constexpr int kUpdates = 60;
    std::vector<std::shared_ptr<IPCClient>> clients;
    std::vector<BoardReference> boards;
    std::vector<std::unique_ptr<ChangeLog>> logs;
    for (int index = 0; index < kClients; ++index) {
        clients.push_back(makeClient());
        boards.push_back(reference(clients.back()));
        logs.push_back(std::make_unique<ChangeLog>());
        runBlocking(boards.back()->onEntityChange(logs.back()->callback()));
    }
    std::vector<std::thread> writers;
    for (int index = 0; index < kClients; ++index) {
        writers.emplace_back([&, index] {
            for (int update = 1; update <= kUpdates; ++update)
                runBlocking(boards[index]->update(Board::countPath(), std::int64_t(index * 1000 + update)));
        });
    }
    for (auto& writer : writers)
        writer.join();

    auto served = runBlocking(performGetEntityRequest(clients[0], "BoardKey")).get<Board>()->count;
    auto expected = logs[0]->counts();
    ASSERT_EQ(expected.size(), std::size_t(kClients * kUpdates));
    EXPECT_EQ(expected.back(), served);
    for (int index = 0; index < kClients; ++index) {
        EXPECT_EQ(logs[index]->counts(), expected) << "client " << index;
        EXPECT_EQ(runBlocking(boards[index]->subscript(Board::countPath())), served);
    }
}

class DistributedEntitiesReconnectionTest : public DistributedEntitiesTest {
protected:
    std::shared_ptr<IPCServer> makeNamedServer()
    {
        return IPCServer::create(name, ShouldStart::yes, { std::make_shared<DistributedEntitiesRequestDomain>() },
            capture->logger("named-server"));
    }

    std::string name = IPCCore::testing::uniqueServiceName("entities");
};

// After a reconnection the mirror is fetched again, after the client's
// subscriptions were announced, and follows updates again.
TEST_F(DistributedEntitiesReconnectionTest, RefreshesEveryMirrorAfterReconnectingAndFollowsUpdatesAgain)
{
    auto named = makeNamedServer();
    auto client = makeClient(IPCClient::ConnectionInfo::machName(name));
    auto board = reference(client);
    update(board, Board::countPath(), std::int64_t(8));
    ChangeLog changes;
    runBlocking(board->onEntityChange(changes.callback()));

    named.reset();
    ASSERT_TRUE(waitUntil([&] { return !runBlocking(client->isConnected()); }));
    named = makeNamedServer();
    // The new server starts from the default value, which the refresh brings.
    ASSERT_TRUE(waitUntil([&] { return changes.size() >= 1; }));
    EXPECT_EQ(changes.boards().front(), BoardKey::defaultValue());

    auto writer = makeClient(IPCClient::ConnectionInfo::machName(name));
    update(reference(writer), Board::countPath(), std::int64_t(12));
    EXPECT_EQ(runBlocking(board->subscript(Board::countPath())), 12);
}

// A client whose update-event subscription failed (no server within its
// connection time-out) subscribes again at its next connection, instead of
// following no updates for the rest of its life.
TEST_F(DistributedEntitiesReconnectionTest, SubscribesAgainAtTheNextConnectionAfterAFailedSubscription)
{
    auto client = IPCClient::create(IPCClient::ConnectionInfo::machName(name), ShouldStart::no, capture->logger("client"),
        { AnyRequestDomainDescriptor::of<DistributedEntitiesRequestDomainDescriptor>() });
    client->setConfiguration({ .requestTimeout = 20.0, .connectionTimeout = 0.05 });
    // Well past the connection time-out: the subscription has failed.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    client->setConfiguration(IPCCore::testing::kGenerousConfiguration);

    auto named = makeNamedServer();
    client->start();
    auto board = reference(client);
    auto writer = makeClient(IPCClient::ConnectionInfo::machName(name));
    auto writerBoard = reference(writer);
    // The subscription is made again in a task of the reconnection; once it
    // is in place every update reaches the mirror before the update returns.
    std::int64_t next = 100;
    ASSERT_TRUE(waitUntil([&] {
        update(writerBoard, Board::countPath(), ++next);
        return runBlocking(board->subscript(Board::countPath())) == next;
    }));
}

} // namespace
