// The reactive bridge: event publishers, update subjects and the
// asynchronous sink.

#include "distributed-entities/DistributedEntitiesRequestDomain.h"
#include "distributed-entities/DistributedEntitiesRequestDomainDescriptor.h"
#include "distributed-entities/DistributedEntityRepository.h"
#include "distributed-entities/Reactive.h"
#include "distributed-entities/tests/support/TestEntity.h"

#include "IPCCore/connection/client/IPCClient.h"
#include "IPCCore/connection/server/IPCServer.h"
#include "IPCCore/connection/tests/support/GenerousConfiguration.h"
#include "IPCCore/connection/tests/support/Waiting.h"

#include "platform/concurrency/BlockingBridge.h"
#include "platform/concurrency/CheckedContinuation.h"
#include "platform/testing/LogCapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <optional>

using namespace IPCDistributed;
using namespace IPCDistributed::testing;
using IPCCore::IPCClient;
using IPCCore::IPCServer;
using IPCCore::testing::waitUntil;
using IPCCoreCombine::reactive;
using platform::concurrency::runBlocking;
using platform::concurrency::Task;

namespace {

// Each test gets a fresh in-process server with the entity domain, and a log capture shared by
// server and clients. capture is declared before server, so it is already built when the server's
// initializer calls its logger. SetUpTestSuite registers the entity types once for the whole
// suite.
class ReactiveBridgeTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { registerTestEntity(); }

    // Each client is given the entity domain's descriptor, so it can use that domain's requests
    // and events against this fixture's server.
    std::shared_ptr<IPCClient> makeClient()
    {
        auto client = IPCClient::create(IPCClient::ConnectionInfo::localServer(server), IPCCore::ShouldStart::yes,
            capture->logger("client"),
            { IPCCore::AnyRequestDomainDescriptor::of<DistributedEntitiesRequestDomainDescriptor>() });
        client->setConfiguration(IPCCore::testing::kGenerousConfiguration);
        return client;
    }

    std::shared_ptr<platform::testing::LogCapture> capture
        = std::make_shared<platform::testing::LogCapture>();
    std::shared_ptr<IPCServer> server = IPCServer::create(IPCServer::ConnectionInfo::local(), IPCCore::ShouldStart::yes,
        { std::make_shared<DistributedEntitiesRequestDomain>() }, capture->logger("server"));
};

// Two update subjects come from the same reference, and only the one made later receives updates.
// Neither subject emits the current value when subscribed; a value arrives only after a change.
TEST_F(ReactiveBridgeTest, OnlyTheLatestUpdateSubjectEmitsAndOnlyAfterAChange)
{
    auto client = makeClient();
    auto board = runBlocking(distributedReference<BoardKey>(client));
    std::atomic<int> first { 0 };
    std::atomic<int> second { 0 };
    auto earlier = runBlocking(reactive(board).updateSubject());
    auto watchEarlier = earlier.sink([&](const Board&) { ++first; });
    auto later = runBlocking(reactive(board).updateSubject());
    std::optional<Board> received;
    // The sink may run on another thread, so received is read and written only under this mutex.
    std::mutex mutex;
    auto watchLater = later.sink([&](const Board& value) {
        std::lock_guard lock(mutex);
        received = value;
        ++second;
    });
    EXPECT_EQ(second.load(), 0) << "the current value is not sent on subscription";

    // The counts are checked right after update returns. This relies on the sink having run before
    // then.
    runBlocking(board->update(Board::countPath(), std::int64_t(4)));
    EXPECT_EQ(first.load(), 0);
    EXPECT_EQ(second.load(), 1);
    std::lock_guard lock(mutex);
    ASSERT_TRUE(received);
    EXPECT_EQ(received->count, 4);
}

// One client listens for the event while a second client makes the change. So the event reaches
// the listener through the server, not from its own write.
TEST_F(ReactiveBridgeTest, AnEventPublisherDeliversUntilItAndItsSubscriptionsAreDropped)
{
    auto client = makeClient();
    auto writer = makeClient();
    auto board = runBlocking(distributedReference<BoardKey>(writer));
    std::atomic<int> events { 0 };
    {
        auto publisher = runBlocking(
            reactive(client).publisher<SynchronizeDistributedUpdateEvent>(std::nullopt, std::nullopt, std::nullopt));
        auto watch = publisher.sink([&](const SynchronizeDistributedUpdateEvent& event) {
            EXPECT_EQ(event.storageKey, "BoardKey");
            ++events;
        });
        // The event is handled by every subscriber before the update returns.
        runBlocking(board->update(Board::countPath(), std::int64_t(1)));
        EXPECT_EQ(events.load(), 1);
    }
    // With both gone, this second update must not reach the handler.
    runBlocking(board->update(Board::countPath(), std::int64_t(2)));
    EXPECT_EQ(events.load(), 1) << "the handler went with the publisher";
}

// The closure for value 1 suspends on a continuation that the test holds. The closure for value 2
// still runs, which shows that the sink does not wait for one value's closure to end before
// starting the next.
TEST(AsyncSink, StartsEachValuesClosureWithoutWaitingForTheOneBefore)
{
    platform::reactive::PassthroughSubject<int, platform::reactive::Never> subject;
    std::mutex mutex;
    // The continuation is stored from the sink's task and read by the test thread, so both go
    // through the mutex.
    std::optional<platform::concurrency::CheckedContinuation<void>> held;
    std::atomic<bool> secondRan { false };
    std::atomic<bool> firstEnded { false };
    std::function<Task<void>(int)> receive = [&](int value) -> Task<void> {
        if (value == 1) {
            auto hold = [&](platform::concurrency::CheckedContinuation<void> continuation) {
                std::lock_guard lock(mutex);
                held = continuation;
            };
            co_await platform::concurrency::withCheckedThrowingContinuation<void>("held", hold);
            firstEnded = true;
        } else {
            secondRan = true;
        }
    };
    auto watch = IPCCoreCombine::sink(subject, receive);
    subject.send(1);
    subject.send(2);
    EXPECT_TRUE(waitUntil([&] { return secondRan.load(); }));
    EXPECT_FALSE(firstEnded.load());
    // held is filled in asynchronously, so the test waits for it before resuming the first
    // closure.
    ASSERT_TRUE(waitUntil([&] {
        std::lock_guard lock(mutex);
        return held.has_value();
    }));
    {
        std::lock_guard lock(mutex);
        held->resume();
    }
    // Once resumed, the first closure finishes as well.
    EXPECT_TRUE(waitUntil([&] { return firstEnded.load(); }));
}

} // namespace
