#include "IPCCore/connection/server/EventsRequestDomain.h"
#include "IPCCore/connection/events/GetSubscribersCountRequest.h"
#include "IPCCore/connection/requests/HandshakeRequest.h"
#include "IPCCore/connection/server/IPCServer.h"
#include "IPCCore/connection/server/RequestProgressEvent.h"
#include "IPCCore/connection/events/UpdateEventSubscriptionsRequest.h"
#include "IPCCore/connection/tests/support/Running.h"
#include "IPCCore/connection/server/tests/support/TestClient.h"
#include "IPCCore/connection/tests/support/Waiting.h"
#include "IPCCore/model/errors/IPCErrorKinds.h"

#include "platform/concurrency/BlockingBridge.h"
#include "platform/concurrency/TaskHandle.h"
#include "platform/foundation/DecodingError.h"
#include "platform/testing/LogCapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include <unistd.h>

using namespace IPCCore;
using namespace IPCCore::testing;
using platform::concurrency::Result;
using platform::foundation::Data;
using platform::foundation::Error;
using platform::foundation::ErrorPointer;
using platform::testing::LogCapture;
using Tracewell::LogLevel;

namespace {

using IntProgress = RequestProgressEvent<std::int64_t>;
const std::string kIntProgress = "RequestProgressEvent<Swift.Int>";

// An event whose copies share a token that is never encoded, so that a test
// sees whether the server still holds one.
struct TrackedEvent {
    static constexpr std::string_view typeName = "IPCCoreTests.TrackedEvent";
    std::int64_t value = 0;
    std::shared_ptr<const int> token;
    static constexpr auto codingFields
        = std::tuple { platform::foundation::codingField("value", &TrackedEvent::value) };
    static const CodableKeyPathTable& codableKeyPaths()
    {
        static const CodableKeyPathTable table = makeCodableKeyPathTable(
            { CodableKeyPath(WritableKeyPath<TrackedEvent, TrackedEvent>::identity(), "self") });
        return table;
    }
    static void registerType() { registerEvent<TrackedEvent>(); }
};

class EventsRequestDomainTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        server
            = IPCServer::create(IPCServer::ConnectionInfo::local(), ShouldStart::yes, {}, capture->logger());
        // Test clients make no handshake, and the server closes such a
        // connection after its handshake time-out (10 s), which a test can
        // outlast on a loaded machine: a client call then fails with
        // "Connection refused." (seen in two of these tests, 14 s and 16 s
        // long on two cores shared with other runs).
        server->setHandshakeTimeout(std::chrono::hours(1));
    }

    void TearDown() override
    {
        for (auto& client : clients)
            EXPECT_TRUE(releaseAndWait(client));
        EXPECT_TRUE(releaseAndWait(server));
    }

    std::shared_ptr<TestClient> connect()
    {
        auto client = TestClient::connect(server->endpoint());
        clients.push_back(client);
        return client;
    }

    std::int64_t subscriberCount() { return clients.front()->sendBlocking(GetSubscribersCountRequest {}); }

    void sendProgress(std::int64_t value)
    {
        platform::concurrency::runBlocking(server->send(IntProgress { value }, std::nullopt));
    }

    // A send that failed for exactly one subscriber, with an error that
    // `matches`.
    static void expectOneSubscribersError(const ErrorPointer& error, const std::function<bool(const Error&)>& matches)
    {
        ASSERT_NE(error, nullptr);
        EXPECT_TRUE(isIPCErrorWithType<IPCError::EventSendingErrorsOccurred>(*error));
        auto underlying = error->underlyingErrors();
        ASSERT_EQ(underlying.size(), 1u);
        EXPECT_TRUE(matches(*underlying[0])) << underlying[0]->localizedDescription();
    }

    // A send whose one failing subscriber answered ("IPCCoreTests", 9).
    static void expectOnlyTheFailingSubscribersError(const ErrorPointer& error)
    {
        expectOneSubscribersError(
            error, [](const Error& failure) { return failure.domain() == "IPCCoreTests" && failure.code() == 9; });
    }

    // A send whose one failing subscriber could not answer any more.
    static void expectOnlyARefusedSubscriber(const ErrorPointer& error)
    {
        expectOneSubscribersError(
            error, [](const Error& failure) { return isIPCErrorWithType<IPCError::ConnectionRefused>(failure); });
    }

    std::shared_ptr<LogCapture> capture = std::make_shared<LogCapture>();
    std::shared_ptr<IPCServer> server;
    std::vector<std::shared_ptr<TestClient>> clients;
};

} // namespace

TEST_F(EventsRequestDomainTest, CountsEachSubscribedClientOnce)
{
    auto first = connect();
    auto second = connect();
    EXPECT_EQ(subscriberCount(), 0);

    first->updateSubscriptions({ kIntProgress });
    first->updateSubscriptions({ kIntProgress });
    second->updateSubscriptions({ kIntProgress, "OtherEvent" });
    EXPECT_EQ(subscriberCount(), 2);

    // Two subscriptions need two removals; further removals change nothing.
    first->updateSubscriptions({}, { kIntProgress });
    EXPECT_EQ(subscriberCount(), 2);
    first->updateSubscriptions({}, { kIntProgress });
    EXPECT_EQ(subscriberCount(), 1);
    first->updateSubscriptions({}, { kIntProgress });
    EXPECT_EQ(subscriberCount(), 1);
}

TEST_F(EventsRequestDomainTest, UnsubscribesBeforeSubscribingANameInBothLists)
{
    auto subscribed = connect();
    auto fresh = connect();
    subscribed->updateSubscriptions({ kIntProgress });

    subscribed->updateSubscriptions({ kIntProgress }, { kIntProgress });
    fresh->updateSubscriptions({ kIntProgress }, { kIntProgress });
    EXPECT_EQ(subscriberCount(), 2);

    // One removal each is now enough: both hold exactly one subscription.
    subscribed->updateSubscriptions({}, { kIntProgress });
    fresh->updateSubscriptions({}, { kIntProgress });
    EXPECT_EQ(subscriberCount(), 0);
}

TEST_F(EventsRequestDomainTest, RefusesAnUpdateThatDidNotComeOverAConnection)
{
    auto error = errorOf(server->eventsDomain()->perform(
        RequestPayload::make(UpdateEventSubscriptionsRequest { { kIntProgress }, {} })));

    ASSERT_NE(error, nullptr);
    EXPECT_TRUE(isIPCErrorWithType<IPCError::FailToIdentifyCallerConnection>(*error));
    connect();
    EXPECT_EQ(subscriberCount(), 0);
}

TEST_F(EventsRequestDomainTest, ServesOnlyItsTwoRequests)
{
    auto handshake = RequestPayload::make(HandshakeRequest {});
    auto unknown = errorOf(server->eventsDomain()->perform(handshake));
    ASSERT_NE(unknown, nullptr);
    EXPECT_TRUE(isIPCErrorWithType<IPCError::UnknownRequestType>(*unknown));
    EXPECT_NE(unknown->localizedDescription().find("HandshakeRequest"), std::string::npos);

    auto withoutU = RequestPayload::make(UpdateEventSubscriptionsRequest {});
    withoutU.data
        = Coders::xpcEncoder().encode(std::map<std::string, std::vector<std::string>> { { "s", {} } });
    auto decoding = std::dynamic_pointer_cast<const platform::foundation::DecodingError>(
        errorOf(server->eventsDomain()->perform(withoutU)));
    ASSERT_NE(decoding, nullptr);
    EXPECT_EQ(decoding->kind(), platform::foundation::DecodingError::Kind::keyNotFound);

    auto client = connect();
    EXPECT_NO_THROW(client->updateSubscriptions({}, {}));
}

TEST_F(EventsRequestDomainTest, SendsToNobodyWithoutError)
{
    auto client = connect();
    EXPECT_NO_THROW(sendProgress(1));

    client->updateSubscriptions({ kIntProgress });
    client->updateSubscriptions({}, { kIntProgress });
    EXPECT_NO_THROW(sendProgress(2));
    EXPECT_TRUE(client->receivedEvents().empty());
}

TEST_F(EventsRequestDomainTest, DeliversToTheOthersAndReportsTheOneFailingSubscriber)
{
    auto failing = connect();
    auto healthy = connect();
    failing->setEventAnswer([](const EventPayload&) { return std::make_shared<Error>("IPCCoreTests", 9); });
    failing->updateSubscriptions({ kIntProgress });
    healthy->updateSubscriptions({ kIntProgress });

    auto error = errorOf(server->send(IntProgress { 5 }, std::nullopt));

    expectOnlyTheFailingSubscribersError(error);
    auto received = healthy->receivedEvents();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].name, kIntProgress);
    EXPECT_EQ(received[0].scenario, EventHandlingScenario::waitForHandle);
}

// A lone subscriber is delivered to without a task group; its failure must
// still fail the send the same way.
TEST_F(EventsRequestDomainTest, ReportsTheFailureOfALoneSubscriber)
{
    auto failing = connect();
    failing->setEventAnswer([](const EventPayload&) { return std::make_shared<Error>("IPCCoreTests", 9); });
    failing->updateSubscriptions({ kIntProgress });

    auto error = errorOf(server->send(IntProgress { 5 }, std::nullopt));

    expectOnlyTheFailingSubscribersError(error);
}

// Regression: the deliveries to several subscribers ran in tasks posted to
// the pool, so of two sends started one after another, a client could be
// handed the second first (an entity's changes reached a mirror out of order).
TEST_F(EventsRequestDomainTest, SendsStartedOneAfterAnotherReachEverySubscriberInThatOrder)
{
    constexpr std::int64_t kSends = 100;
    std::vector<std::shared_ptr<TestClient>> subscribers { connect(), connect(), connect() };
    for (auto& subscriber : subscribers)
        subscriber->updateSubscriptions({ kIntProgress });

    std::vector<platform::concurrency::TaskHandle<void>> sends;
    for (std::int64_t value = 1; value <= kSends; ++value) {
        sends.push_back(platform::concurrency::spawnStartingHere(
            [server = server, value]() { return server->send(IntProgress { value }, std::nullopt); }));
    }
    for (const auto& send : sends)
        EXPECT_TRUE(platform::concurrency::runBlocking([send]() -> platform::concurrency::Task<Result<void>> {
            co_return co_await send.result();
        }).isSuccess());

    std::vector<std::int64_t> expected;
    for (std::int64_t value = 1; value <= kSends; ++value)
        expected.push_back(value);
    for (std::size_t index = 0; index < subscribers.size(); ++index) {
        std::vector<std::int64_t> received;
        for (const auto& payload : subscribers[index]->receivedEvents())
            received.push_back(Coders::xpcDecoder().decode<IntProgress>(payload.data).progress);
        EXPECT_EQ(received, expected) << "subscriber " << index;
    }
}

TEST_F(EventsRequestDomainTest, NeitherCountsNorSendsToADepartedSubscriber)
{
    auto departing = connect();
    auto staying = connect();
    departing->updateSubscriptions({ kIntProgress });
    staying->updateSubscriptions({ kIntProgress });
    ASSERT_EQ(subscriberCount(), 2);

    departing->invalidate();
    // The server is done with a departure once it has logged it: it unlists
    // the connection first and forgets its subscriptions after.
    ASSERT_TRUE(capture->waitFor(
        [](const LogCapture::Line& line) { return line.message.find("client feedback connection") != std::string::npos; },
        IPCCore::testing::kDeadline));
    EXPECT_EQ(server->clientConnections().size(), 1u);

    EXPECT_EQ(staying->sendBlocking(GetSubscribersCountRequest {}), 1);
    EXPECT_NO_THROW(sendProgress(3));
    EXPECT_EQ(staying->receivedEvents().size(), 1u);
}

TEST_F(EventsRequestDomainTest, SendsInBothScenariosFromTasksOfTheirOwn)
{
    auto client = connect();
    client->updateSubscriptions({ kIntProgress });
    auto identifier = platform::foundation::UUID::random();

    server->sendAndForget(IntProgress { 1 }, identifier);
    ASSERT_TRUE(client->waitForEventCount(1));
    Signal completed;
    std::optional<bool> succeeded;
    server->send(IntProgress { 2 }, std::nullopt, [&](Result<void> result) {
        succeeded = result.isSuccess();
        completed.raise();
    });
    ASSERT_TRUE(completed.wait());

    EXPECT_EQ(succeeded, true);
    auto received = client->receivedEvents();
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[0].scenario, EventHandlingScenario::fireAndForget);
    EXPECT_EQ(received[0].identifier, identifier);
    EXPECT_EQ(received[1].scenario, EventHandlingScenario::waitForHandle);
    EXPECT_FALSE(received[1].identifier.has_value());
}

TEST(EventsRequestDomain, KeepsTheSubscriptionsOfEachServerApart)
{
    auto capture = std::make_shared<LogCapture>();
    auto first
        = IPCServer::create(IPCServer::ConnectionInfo::local(), ShouldStart::yes, {}, capture->logger());
    auto second
        = IPCServer::create(IPCServer::ConnectionInfo::local(), ShouldStart::yes, {}, capture->logger());
    auto firstClient = TestClient::connect(first->endpoint());
    auto secondClient = TestClient::connect(second->endpoint());

    firstClient->updateSubscriptions({ kIntProgress });

    EXPECT_NE(first->eventsDomain(), second->eventsDomain());
    EXPECT_EQ(firstClient->sendBlocking(GetSubscribersCountRequest {}), 1);
    EXPECT_EQ(secondClient->sendBlocking(GetSubscribersCountRequest {}), 0);
    EXPECT_NO_THROW(platform::concurrency::runBlocking(second->send(IntProgress { 1 }, std::nullopt)));
    EXPECT_TRUE(firstClient->receivedEvents().empty());
    EXPECT_TRUE(releaseAndWait(firstClient));
    EXPECT_TRUE(releaseAndWait(secondClient));
    EXPECT_TRUE(releaseAndWait(first));
    EXPECT_TRUE(releaseAndWait(second));
}

// Regression: an events domain registered after the server's creation took
// the subscriptions while the server still sent through its first one, so
// the subscribers never received an event.
TEST_F(EventsRequestDomainTest, AnEventsDomainRegisteredLaterTakesTheSubscriptionsAndTheSends)
{
    auto replacement = std::make_shared<EventsRequestDomain>();
    server->registerRequestDomain(replacement);
    EXPECT_EQ(server->eventsDomain(), replacement);
    auto client = connect();
    client->updateSubscriptions({ kIntProgress });
    ASSERT_EQ(subscriberCount(), 1);

    sendProgress(7);
    auto received = client->receivedEvents();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].name, kIntProgress);
}

// Guards against a waiting send holding its event: keeping the event, its
// JSON and its envelope until every client answers (a send and forget, its
// whole task) makes each delivery waiting for a client that falls behind
// hold its event several times over (with events of 64 KiB, 300 KB per
// delivery).
TEST_F(EventsRequestDomainTest, ASendWaitingForAClientHoldsNothingOfItsEvent)
{
    auto stuck = connect();
    stuck->holdEventAnswers();
    stuck->updateSubscriptions({ eventName<TrackedEvent>() });
    auto token = std::make_shared<const int>(0);
    auto completed = std::make_shared<std::atomic<bool>>(false);

    server->sendAndForget(TrackedEvent { 1, token }, std::nullopt);
    server->send(TrackedEvent { 2, token }, std::nullopt, [completed](Result<void>) { completed->store(true); });
    auto awaited = platform::concurrency::spawn(server->send(TrackedEvent { 3, token }, std::nullopt));
    ASSERT_TRUE(stuck->waitForEventCount(3));

    EXPECT_TRUE(waitUntil([&] { return token.use_count() == 1; })) << token.use_count() - 1 << " copies held";
    // The sends still wait for the client.
    EXPECT_FALSE(completed->load());
}

// Regression: a client that stopped answering its events made the server
// keep the state of every event sent to it, without end (hundreds of
// megabytes within seconds of a stream of events).
TEST_F(EventsRequestDomainTest, ClosesTheConnectionOfAClientThatLeavesTooManyEventsUnanswered)
{
    // The count alone: the stuck client answers nothing from the start.
    server->setEventDeliveryLimits(
        { .maximumUnacknowledgedEvents = 3, .answeringWindow = std::chrono::milliseconds(0) });
    auto healthy = connect();
    auto stuck = connect();
    stuck->holdEventAnswers();
    stuck->updateSubscriptions({ kIntProgress });
    auto closingLines = [&] {
        return capture->countWhere([](const LogCapture::Line& line) {
            return line.level == LogLevel::error && line.message.starts_with("closing the connection of PID:");
        });
    };
    struct Outcomes {
        std::mutex mutex;
        std::vector<ErrorPointer> errors; // guarded by mutex
    };
    auto earlier = std::make_shared<Outcomes>();

    // Three sends wait for the stuck client, which is still within bounds.
    // The healthy client subscribes only then: otherwise, answering in
    // tasks of its own on a loaded machine, it too could still owe three
    // answers when the fourth event comes.
    for (std::int64_t value = 1; value <= 3; ++value) {
        server->send(IntProgress { value }, std::nullopt, [earlier](Result<void> result) {
            std::lock_guard lock(earlier->mutex);
            earlier->errors.push_back(result.isSuccess() ? nullptr : Error::from(result.error()));
        });
    }
    ASSERT_TRUE(stuck->waitForEventCount(3));
    healthy->updateSubscriptions({ kIntProgress });
    // Counted once the healthy client has been served: a connection is
    // listed when the server accepts it, which its first request waits for.
    EXPECT_EQ(server->clientConnections().size(), 2u);
    EXPECT_EQ(closingLines(), 0u);

    // The fourth goes past the limit: the stuck client is given up on, and
    // the sends waiting for it fail for it alone.
    expectOnlyARefusedSubscriber(errorOf(server->send(IntProgress { 4 }, std::nullopt)));
    ASSERT_TRUE(waitUntil([&] {
        std::lock_guard lock(earlier->mutex);
        return earlier->errors.size() == 3;
    }));
    for (const auto& error : earlier->errors)
        expectOnlyARefusedSubscriber(error);
    // The server unlists the connection before it forgets its subscriptions;
    // a send between the two would still go to the given-up client.
    ASSERT_TRUE(waitUntil([&] { return server->clientConnections().size() == 1 && subscriberCount() == 1; }));
    EXPECT_TRUE(waitUntil([&] { return stuck->connection()->unusableReason() != nullptr; }));
    EXPECT_EQ(stuck->receivedEvents().size(), 3u);
    EXPECT_EQ(healthy->receivedEvents().size(), 1u);

    // The others go on as before, and the closing was logged once.
    EXPECT_NO_THROW(sendProgress(5));
    EXPECT_EQ(healthy->receivedEvents().size(), 2u);
    EXPECT_EQ(subscriberCount(), 1);
    EXPECT_EQ(closingLines(), 1u);
}

// Regression: when the bound gave up on a client stuck in its handlers, a
// server sending fire-and-forget wrote an error line for every event that
// had waited for it, about 1,100 lines per give-up. It writes one with their
// number; a delivery that fails on its own keeps its line.
TEST_F(EventsRequestDomainTest, LogsTheFireAndForgetDeliveriesItGivesUpOnInOneLine)
{
    // The count alone: the stuck client answers nothing from the start.
    server->setEventDeliveryLimits(
        { .maximumUnacknowledgedEvents = 5, .answeringWindow = std::chrono::milliseconds(0) });
    auto sendFailureLines = [&] {
        return capture->countWhere([](const LogCapture::Line& line) {
            return line.level == LogLevel::error && line.message.find("while sending event") != std::string::npos;
        });
    };
    auto failing = connect();
    failing->setEventAnswer([](const EventPayload&) { return std::make_shared<Error>("IPCCoreTests", 9); });
    failing->updateSubscriptions({ kIntProgress });
    server->sendAndForget(IntProgress { 0 }, std::nullopt);
    ASSERT_TRUE(failing->waitForEventCount(1));
    ASSERT_TRUE(waitUntil([&] { return sendFailureLines() == 1; }));
    failing->updateSubscriptions({}, { kIntProgress });

    auto stuck = connect();
    stuck->holdEventAnswers();
    stuck->updateSubscriptions({ kIntProgress });
    const auto stuckPID = std::to_string(::getpid());
    const std::int64_t sent = 20;
    for (std::int64_t value = 1; value <= sent; ++value)
        server->sendAndForget(IntProgress { value }, std::nullopt);

    const std::string droppedStart = "dropped ";
    const std::string droppedEnd = " events to PID:" + stuckPID + " after giving up on it";
    auto isDroppedLine = [&](const LogCapture::Line& line) {
        return line.message.starts_with(droppedStart) && line.message.ends_with(droppedEnd);
    };
    ASSERT_TRUE(capture->waitFor(isDroppedLine, kDeadline));
    ASSERT_TRUE(waitUntil([&] { return server->clientConnections().size() == 1; }));
    EXPECT_EQ(capture->countWhere(isDroppedLine), 1u);
    std::size_t dropped = 0;
    capture->countWhere([&](const LogCapture::Line& line) {
        if (isDroppedLine(line))
            dropped = std::stoul(line.message.substr(droppedStart.size()));
        return false;
    });
    // The five that waited, the one past the limit, and those sent before
    // the server forgot the client's subscription.
    EXPECT_GE(dropped, 6u);
    EXPECT_LE(dropped, static_cast<std::size_t>(sent));
    EXPECT_EQ(sendFailureLines(), 1u);
}
