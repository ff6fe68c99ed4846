/*
 * Tests EventSubscriptionEngine against a FakeClient that stands for the connection. Adding a
 * handler triggers a synchronisation that sends the difference between named and registered events
 * as an UpdateEventSubscriptionsRequest, and `handle` routes each EventPayload to the live
 * handlers of its name. The fixture adds handlers through runBlocking and gets back shared_ptr
 * tokens; a handler receives events only while its token lives. Releasing a token later lets a
 * prune, and then a synchronisation, unsubscribe the handler's name.
 */
#include "IPCCore/connection/events/EventSubscriptionEngine.h"

#include "IPCCore/connection/tests/support/Running.h"
#include "IPCCore/connection/tests/support/TestServiceDomain.h"
#include "IPCCore/connection/tests/support/Waiting.h"
#include "IPCCore/model/values/AnyCodable.h"
#include "IPCCore/model/filters/ComparisonConditions.h"
#include "IPCCore/model/errors/IPCError.h"

#include "platform/concurrency/BlockingBridge.h"
#include "platform/concurrency/CurrentTask.h"
#include "platform/concurrency/Sleep.h"
#include "platform/concurrency/tests/support/ConcurrencyTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace IPCCore;
using namespace IPCCore::testing::service;
using IPCCore::testing::errorOf;
using IPCCore::testing::Signal;
using IPCCore::testing::waitUntil;
using platform::concurrency::runBlocking;
using platform::concurrency::Task;
using platform::concurrency::TaskPriority;
using platform::concurrency::testing::AsyncGate;
using platform::foundation::Data;
using platform::foundation::UUID;

namespace {

// What the engine sees of a client: a connection number and a recorder of
// the updates sent over it.
class FakeClient final : public EventSubscriptionEngine::Client {
public:
    struct Update {
        std::uint64_t generation;
        std::set<std::string> subscribe;
        std::set<std::string> unsubscribe;
    };

    std::uint64_t currentConnectionGeneration() const override { return generation.load(); }

    // Steps in order: count the attempt, wait at the gate if a test set one, possibly bump the
    // generation to stand for a replaced connection, and return false for a stale generation or no
    // connection. Next it may throw connectionRefused once, and only after all that does it record
    // the update. A send that returns false or throws records nothing.
    Task<bool> performSubscriptionUpdate(std::uint64_t sentGeneration, UpdateEventSubscriptionsRequest request) override
    {
        ++attempts;
        // The gate holds a synchronisation in the middle of its send. `attempts` is counted before
        // it, so a test can see that a send has begun but not finished.
        if (gate)
            co_await gate->wait();
        // exchange(false) makes each flag one-shot, so it affects exactly the next send and is
        // cleared by it.
        if (replaceConnectionOnNextSend.exchange(false))
            ++generation;
        if (sentGeneration != generation.load() || !connected.load())
            co_return false;
        if (failNextSend.exchange(false))
            throw IPCError::connectionRefused();
        std::lock_guard lock(mutex);
        updates.push_back(Update { sentGeneration, { request.eventsToSubscribe.begin(), request.eventsToSubscribe.end() },
            { request.eventsToUnsubscribe.begin(), request.eventsToUnsubscribe.end() } });
        co_return true;
    }

    std::vector<Update> sent()
    {
        std::lock_guard lock(mutex);
        return updates;
    }

    // Starts at 1. Tests increment it to stand for a new connection, which also makes any send
    // still carrying the old number return false.
    std::atomic<std::uint64_t> generation { 1 };
    std::atomic<bool> connected { true };
    std::atomic<bool> failNextSend { false };
    std::atomic<bool> replaceConnectionOnNextSend { false };
    std::atomic<int> attempts { 0 };
    std::shared_ptr<AsyncGate> gate;

private:
    std::mutex mutex;
    std::vector<Update> updates; // guarded by mutex
};

struct OtherEvent {
    static constexpr std::string_view typeName = "IPCCoreServiceTests.OtherEvent";
    std::int64_t value = 0;
    static constexpr auto codingFields = std::tuple { platform::foundation::codingField("value", &OtherEvent::value) };
    static const CodableKeyPathTable& codableKeyPaths()
    {
        static const CodableKeyPathTable table
            = makeCodableKeyPathTable({ CodableKeyPath(WritableKeyPath<OtherEvent, OtherEvent>::identity(), "self") });
        return table;
    }
    static void registerType() { registerEvent<OtherEvent>(); }
};

// The value is the only part the tests check; "event" just fills the second field.
ServiceTestEvent testEvent(std::int64_t value)
{
    return ServiceTestEvent { value, "event" };
}

// Waits from outside any task for a spawned task's result by running a blocking task that awaits
// its handle.
template<typename T>
T valueOf(const platform::concurrency::TaskHandle<T>& handle)
{
    return runBlocking([handle]() -> Task<T> { co_return co_await handle.value(); });
}

class EventSubscriptionEngineTest : public ::testing::Test {
protected:
    void SetUp() override { engine->setClient(client); }
    // Released handlers synchronise in tasks of their own; none may outlive
    // the test.
    void TearDown() override { EXPECT_TRUE(waitUntil([&] { return engine->runningReleaseSynchronisations() == 0; })); }

    // Wraps a typed handler into an AnyEventHandler with an optional identifier, filter and
    // priority, and blocks until addHandler returns, which in these tests is after the
    // synchronisation it starts. The returned shared_ptr is the handler's lifetime, since the
    // engine's storage holds handlers only weakly.
    template<typename E = ServiceTestEvent>
    std::shared_ptr<EventHandler> add(std::function<Task<void>(E)> handler, std::optional<UUID> identifier = std::nullopt,
        std::optional<ConditionBuilder<E>> filter = std::nullopt, std::optional<TaskPriority> priority = std::nullopt)
    {
        std::optional<CodableFilter> codableFilter;
        if (filter)
            codableFilter.emplace(*filter);
        return runBlocking(engine->addHandler(
            AnyEventHandler::make<E>(priority, identifier, std::move(codableFilter), std::move(handler))));
    }

    // Records each received value under m_receivedMutex, because a handler may run on a thread
    // other than the test's.
    std::shared_ptr<EventHandler> addRecording(std::optional<UUID> identifier = std::nullopt)
    {
        return add<ServiceTestEvent>(
            [this](ServiceTestEvent event) -> Task<void> {
                std::lock_guard lock(m_receivedMutex);
                m_received.push_back(event.value);
                co_return;
            },
            identifier);
    }

    std::vector<std::int64_t> received()
    {
        std::lock_guard lock(m_receivedMutex);
        return m_received;
    }

    // Defaults to waitForHandle, so runBlocking returns only after every matching handler has run
    // and the test can read the results straight after.
    template<typename E = ServiceTestEvent>
    void deliver(E event, std::optional<UUID> identifier = std::nullopt,
        EventHandlingScenario scenario = EventHandlingScenario::waitForHandle)
    {
        runBlocking(engine->handle(EventPayload::make(event, identifier, scenario)));
    }

    void sync() { runBlocking(engine->syncSubscriptions()); }

    // The engine is given this client in SetUp. A test that resets the pointer leaves the engine
    // with no client to send through.
    std::shared_ptr<FakeClient> client = std::make_shared<FakeClient>();
    std::shared_ptr<EventSubscriptionEngine> engine = EventSubscriptionEngine::create();
    std::mutex m_mutex;
    std::vector<std::int64_t> filtered; // guarded by m_mutex

private:
    std::mutex m_receivedMutex;
    std::vector<std::int64_t> m_received;
};

// The unqualified event names of ServiceTestEvent and OtherEvent, as the engine sends them to the
// server.
const std::string kEventName = "ServiceTestEvent";
const std::string kOtherName = "OtherEvent";

// The second handler finds "ServiceTestEvent" already registered over generation 1, so its
// synchronisation has an empty difference and sends nothing: one update in all.
TEST_F(EventSubscriptionEngineTest, SubscribesANameWithItsFirstHandlerOnly)
{
    auto first = addRecording();
    auto second = addRecording();

    auto sent = client->sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].subscribe, std::set<std::string> { kEventName });
    EXPECT_TRUE(sent[0].unsubscribe.empty());
    EXPECT_EQ(engine->eventHandlers().registeredEventNames(), std::set<std::string> { kEventName });
}

// The released handler's name stays in eventNames until handlers() prunes it, so the first sync
// sees no difference and the count stays at 2. Delivering an OtherEvent prunes every name, so the
// next sync finds "ServiceTestEvent" registered without handlers and sends it under "u".
TEST_F(EventSubscriptionEngineTest, UnsubscribesAReleasedNameOnlyAfterAnEnvelopeHasPrunedIt)
{
    auto kept = add<OtherEvent>([](OtherEvent) -> Task<void> { co_return; });
    auto released = addRecording();
    released.reset();
    sync();
    EXPECT_EQ(client->sent().size(), 2u) << "nothing to send before the prune";

    deliver(OtherEvent { 1 });
    sync();

    auto sent = client->sent();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_TRUE(sent[2].subscribe.empty());
    EXPECT_EQ(sent[2].unsubscribe, std::set<std::string> { kEventName });
}

// Regression: overlapping synchronisations each sent the difference they saw
// at their start, so two handlers added at once subscribed a name twice.
TEST_F(EventSubscriptionEngineTest, RunsSynchronisationsOneAtATimeEachWithItsOwnDifference)
{
    // The gate holds the first addHandler inside its send, and waitForWaiters(1) makes sure it has
    // got there before the second add starts.
    client->gate = std::make_shared<AsyncGate>();
    auto first = platform::concurrency::spawn([this]() -> Task<std::shared_ptr<EventHandler>> {
        auto registration = AnyEventHandler::make<ServiceTestEvent>(
            std::nullopt, std::nullopt, std::nullopt, [](ServiceTestEvent) -> Task<void> { co_return; });
        co_return co_await engine->addHandler(std::move(registration));
    });
    client->gate->waitForWaiters(1);
    auto second = platform::concurrency::spawn([this]() -> Task<std::shared_ptr<EventHandler>> {
        auto registration = AnyEventHandler::make<OtherEvent>(
            std::nullopt, std::nullopt, std::nullopt, [](OtherEvent) -> Task<void> { co_return; });
        co_return co_await engine->addHandler(std::move(registration));
    });
    // The second waits for the first's turn to end before it looks.
    ASSERT_TRUE(waitUntil([&] { return engine->eventHandlers().eventNames().size() == 2; }));
    // One attempt means the second synchronisation has not reached the client while the first
    // holds its turn.
    EXPECT_EQ(client->attempts.load(), 1);
    client->gate->open();
    // Once the gate opens, the first send carries {ServiceTestEvent} and is recorded. Only then
    // does the second take its snapshot, so it sends just {OtherEvent}. `tokens` keeps both
    // handlers alive to the end of the test.
    auto tokens = std::pair(valueOf(first), valueOf(second));

    auto sent = client->sent();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].subscribe, std::set<std::string> { kEventName });
    EXPECT_EQ(sent[1].subscribe, std::set<std::string> { kOtherName });
}

// Two updates were sent over generation 1. Bumping it to 2 makes the snapshot forget the
// registered names, so one update on generation 2 subscribes both names again and unsubscribes
// nothing.
TEST_F(EventSubscriptionEngineTest, AnnouncesEverySubscriptionAgainOnANewConnection)
{
    auto first = addRecording();
    auto other = add<OtherEvent>([](OtherEvent) -> Task<void> { co_return; });
    ++client->generation;
    sync();

    auto sent = client->sent();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[2].generation, 2u);
    EXPECT_EQ(sent[2].subscribe, (std::set<std::string> { kEventName, kOtherName }));
    EXPECT_TRUE(sent[2].unsubscribe.empty());
}

// The second add's send sees the generation bumped to 2 during the send and returns false, so
// nothing is recorded for it. The engine starts again from a snapshot for generation 2, which has
// no registered names, and sends both names in one update.
TEST_F(EventSubscriptionEngineTest, StartsAgainWhenTheConnectionIsReplacedBeforeSending)
{
    auto first = addRecording();
    client->replaceConnectionOnNextSend = true;
    auto other = add<OtherEvent>([](OtherEvent) -> Task<void> { co_return; });

    auto sent = client->sent();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1].generation, 2u);
    EXPECT_EQ(sent[1].subscribe, (std::set<std::string> { kEventName, kOtherName }));
}

// While disconnected each send returns false, so addHandler still returns a token but nothing is
// recorded and no names count as registered.
TEST_F(EventSubscriptionEngineTest, SendsNothingWithoutAnEstablishedConnection)
{
    client->connected = false;
    auto token = addRecording();
    EXPECT_TRUE(client->sent().empty());
    EXPECT_TRUE(engine->eventHandlers().registeredEventNames().empty());

    // What the client's next handshake does.
    client->connected = true;
    sync();
    ASSERT_EQ(client->sent().size(), 1u);
    EXPECT_EQ(client->sent()[0].subscribe, std::set<std::string> { kEventName });
}

// The connectionRefused thrown by the send comes out of addHandler, so the OtherEvent handler's
// token never reaches the test, and the failed send leaves OtherEvent unregistered.
TEST_F(EventSubscriptionEngineTest, FailedSynchronisationFailsAddHandlerAndIsSentAgainLater)
{
    auto first = addRecording();
    client->failNextSend = true;
    auto error = errorOf(engine->addHandler(AnyEventHandler::make<OtherEvent>(
        std::nullopt, std::nullopt, std::nullopt, [](OtherEvent) -> Task<void> { co_return; })));

    ASSERT_TRUE(error);
    EXPECT_TRUE(isIPCErrorWithType<IPCError::ConnectionRefused>(*error));
    // The dropped handler's name stays in the set until a prune, so the
    // synchronisation its release starts (or the next one) sends the same
    // difference again.
    sync();
    ASSERT_EQ(client->sent().size(), 2u);
    EXPECT_EQ(client->sent()[1].subscribe, std::set<std::string> { kOtherName });
}

// With the fixture's client released, addHandler fails with FailToLookup, and the error's
// description names IPCClient.
TEST_F(EventSubscriptionEngineTest, FailsWithFailToLookupWhenTheClientIsGone)
{
    client.reset();
    auto error = errorOf(engine->addHandler(AnyEventHandler::make<ServiceTestEvent>(
        std::nullopt, std::nullopt, std::nullopt, [](ServiceTestEvent) -> Task<void> { co_return; })));
    ASSERT_TRUE(error);
    EXPECT_TRUE(isIPCErrorWithType<IPCError::FailToLookup>(*error));
    EXPECT_NE(error->localizedDescription().find("IPCClient"), std::string::npos);
}

// An envelope with no live handler for its name is answered with success whatever its bytes hold.
// This covers both an unknown name with malformed data and a known name whose only handler was
// released.
TEST_F(EventSubscriptionEngineTest, AnswersEnvelopesWithoutLiveHandlersWithSuccessWhateverTheirContent)
{
    EventPayload garbage { "NobodyRegisteredThis", std::nullopt, Data { '{', 'x' }, EventHandlingScenario::waitForHandle };
    EXPECT_FALSE(errorOf(engine->handle(garbage)));

    auto released = addRecording();
    released.reset();
    EventPayload undecodable { kEventName, std::nullopt, Data { '{' }, EventHandlingScenario::waitForHandle };
    EXPECT_FALSE(errorOf(engine->handle(undecodable)));
}

// The handler's registerEventType does nothing, so its name has a live handler but no decoder in
// the registry, and delivery fails with UnregisteredEventType.
TEST_F(EventSubscriptionEngineTest, FailsForANameWithHandlersButNoRegisteredType)
{
    AnyEventHandler unregistered {
        .eventName = "NeverRegisteredEvent",
        .registerEventType = [] {},
        .priority = std::nullopt,
        .identifier = std::nullopt,
        .filter = std::nullopt,
        .handler = [](DynamicValue) -> Task<void> { co_return; },
    };
    auto token = runBlocking(engine->addHandler(std::move(unregistered)));
    auto error = errorOf(engine->handle(
        EventPayload { "NeverRegisteredEvent", std::nullopt, Data { '{', '}' }, EventHandlingScenario::waitForHandle }));
    ASSERT_TRUE(error);
    EXPECT_TRUE(isIPCErrorWithType<IPCError::UnregisteredEventType>(*error));
}

// Identifiers must match exactly. A handler without one takes only envelopes without one, and a
// handler with one takes only envelopes carrying the same identifier.
TEST_F(EventSubscriptionEngineTest, RoutesEnvelopesByIdentifier)
{
    auto identifier = UUID::random();
    struct Case {
        const char* name;
        std::optional<UUID> handlerIdentifier;
        std::optional<UUID> envelopeIdentifier;
        bool delivered;
    };
    const Case cases[] = {
        { "none and none", std::nullopt, std::nullopt, true },
        { "none and one", std::nullopt, identifier, false },
        { "one and none", identifier, std::nullopt, false },
        { "same", identifier, identifier, true },
        { "different", identifier, UUID::random(), false },
    };
    std::int64_t value = 0;
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        auto before = received().size();
        // The token dies at the end of each iteration, so handlers from earlier cases are released
        // and do not add to later counts.
        auto token = addRecording(testCase.handlerIdentifier);
        deliver(testEvent(++value), testCase.envelopeIdentifier);
        EXPECT_EQ(received().size() - before, testCase.delivered ? 1u : 0u);
    }
}

// Handlers of one name run in registration order, each awaited before the next, so "second" comes
// after "first ends" despite the sleep. On value 2 the first handler throws, so `handle` fails
// with its error and the second never runs: five calls, not six.
TEST_F(EventSubscriptionEngineTest, RunsHandlersInOrderOneAfterTheOtherAndStopsAtTheFirstFailure)
{
    std::mutex mutex;
    std::vector<std::string> calls;
    auto record = [&](std::string call) {
        std::lock_guard lock(mutex);
        calls.push_back(std::move(call));
    };
    auto first = add<ServiceTestEvent>([&](ServiceTestEvent event) -> Task<void> {
        record("first begins");
        co_await platform::concurrency::sleepFor(std::chrono::milliseconds(20));
        record("first ends");
        if (event.value == 2)
            throw IPCError::unregisteredStorage("first failed");
    });
    auto second = add<ServiceTestEvent>([&](ServiceTestEvent) -> Task<void> {
        record("second");
        co_return;
    });

    deliver(testEvent(1));
    auto error = errorOf(engine->handle(EventPayload::make(testEvent(2), std::nullopt, EventHandlingScenario::waitForHandle)));

    ASSERT_TRUE(error);
    EXPECT_TRUE(isIPCErrorWithType<IPCError::UnregisteredStorage>(*error));
    std::lock_guard lock(mutex);
    EXPECT_EQ(calls, (std::vector<std::string> { "first begins", "first ends", "second", "first begins", "first ends" }));
}

// `handle` reports the handler's error whether the handler throws before its first suspension or
// after it. Each case's token dies at the end of its iteration, so only that case's failing
// handler is live.
TEST_F(EventSubscriptionEngineTest, FailsWithTheHandlersErrorWhetherItThrowsBeforeOrAfterWaiting)
{
    struct Case {
        const char* name;
        bool waitsFirst;
    };
    for (const auto& testCase : { Case { "at once", false }, Case { "after waiting", true } }) {
        SCOPED_TRACE(testCase.name);
        auto token = add<ServiceTestEvent>([waitsFirst = testCase.waitsFirst](ServiceTestEvent) -> Task<void> {
            if (waitsFirst)
                co_await platform::concurrency::sleepFor(std::chrono::milliseconds(1));
            throw IPCError::unregisteredStorage("handler failed");
        });
        auto error = errorOf(
            engine->handle(EventPayload::make(testEvent(1), std::nullopt, EventHandlingScenario::waitForHandle)));
        ASSERT_TRUE(error);
        EXPECT_TRUE(isIPCErrorWithType<IPCError::UnregisteredStorage>(*error));
    }
}

// The delivery of an event must not hand the handler to another thread and
// back when the handler has nothing to wait for.
TEST_F(EventSubscriptionEngineTest, StartsAWaitedForHandlerOnTheDispatchingThread)
{
    // The handler never suspends, so it runs inline and records the same thread id as the
    // runBlocking body that called `handle`.
    std::thread::id handlerThread;
    auto token = add<ServiceTestEvent>([&handlerThread](ServiceTestEvent) -> Task<void> {
        handlerThread = std::this_thread::get_id();
        co_return;
    });
    std::thread::id dispatchingThread;
    runBlocking([&]() -> Task<void> {
        dispatchingThread = std::this_thread::get_id();
        co_await engine->handle(EventPayload::make(testEvent(1), std::nullopt, EventHandlingScenario::waitForHandle));
    });
    EXPECT_EQ(handlerThread, dispatchingThread);
}

TEST_F(EventSubscriptionEngineTest, CancellingTheDeliveryCancelsTheHandlerItWaitsFor)
{
    auto started = std::make_shared<Signal>();
    auto sawCancellation = std::make_shared<std::atomic<bool>>(false);
    auto token = add<ServiceTestEvent>([started, sawCancellation](ServiceTestEvent) -> Task<void> {
        started->raise();
        // Ends early only when the cancellation reaches this task, whether it
        // comes before or during the sleep.
        try {
            co_await platform::concurrency::sleepFor(std::chrono::seconds(30));
        } catch (...) {
        }
        *sawCancellation = platform::concurrency::isCancelled();
    });
    // The delivery runs in a task of its own so it can be cancelled, and it is cancelled only
    // after `started` shows the handler is already running.
    auto delivery = platform::concurrency::spawn([this]() {
        return engine->handle(EventPayload::make(testEvent(1), std::nullopt, EventHandlingScenario::waitForHandle));
    });
    ASSERT_TRUE(started->wait());
    delivery.cancel();
    runBlocking([delivery]() -> Task<void> { co_await delivery.result(); });
    // True only if cancelling the delivery task reached the handler's task; without that the
    // handler would sleep the full 30 seconds.
    EXPECT_TRUE(sawCancellation->load());
}

// Regression guard: handlers run outside the handler table's lock, so one
// that adds or releases handlers must neither deadlock nor disturb the
// delivery in progress.
TEST_F(EventSubscriptionEngineTest, AHandlerMayAddAndReleaseHandlersWhileItRuns)
{
    auto otherReceived = std::make_shared<std::atomic<std::int64_t>>(0);
    std::shared_ptr<EventHandler> added;
    auto released = add<ServiceTestEvent>([](ServiceTestEvent) -> Task<void> { co_return; });
    // `released` was added first, so it runs before this handler drops its token. During the same
    // delivery this handler then awaits a new subscription for OtherEvent.
    auto adding = add<ServiceTestEvent>([&](ServiceTestEvent) -> Task<void> {
        // Named, not made inside the co_await: see the compiler note in Task.h.
        auto registration = AnyEventHandler::make<OtherEvent>(
            std::nullopt, std::nullopt, std::nullopt, [otherReceived](OtherEvent event) -> Task<void> {
                *otherReceived = event.value;
                co_return;
            });
        auto addingOther = engine->addHandler(std::move(registration));
        added = co_await std::move(addingOther);
        released.reset();
    });

    deliver(testEvent(1));
    ASSERT_TRUE(added);
    EXPECT_FALSE(released);
    // The handler added during the earlier delivery receives this OtherEvent, so the add it made
    // finished registering it.
    deliver(OtherEvent { 7 });
    EXPECT_EQ(otherReceived->load(), 7);
}

// With fireAndForget, `handle` returns success while the handler still waits at the gate. The
// error the handler throws after the gate opens is not reported anywhere.
TEST_F(EventSubscriptionEngineTest, FireAndForgetAnswersBeforeHandlersFinishAndDropsTheirErrors)
{
    auto gate = std::make_shared<AsyncGate>();
    Signal finished;
    auto token = add<ServiceTestEvent>([gate, &finished](ServiceTestEvent) -> Task<void> {
        co_await gate->wait();
        finished.raise();
        throw IPCError::unregisteredStorage("dropped");
    });

    EXPECT_FALSE(errorOf(engine->handle(EventPayload::make(testEvent(1), std::nullopt, EventHandlingScenario::fireAndForget))));
    EXPECT_FALSE(finished.isRaised());
    gate->open();
    EXPECT_TRUE(finished.wait());
}

// The filter serviceTestEventValue > 5 lets 8 through and drops 3, and a dropped event is not an
// error.
TEST_F(EventSubscriptionEngineTest, AppliesFiltersAndRunsNoHandlerWhenOneFilterFails)
{
    auto passing = add<ServiceTestEvent>(
        [this](ServiceTestEvent event) -> Task<void> {
            std::lock_guard lock(m_mutex);
            filtered.push_back(event.value);
            co_return;
        },
        std::nullopt, ConditionBuilder<ServiceTestEvent>(serviceTestEventValue > 5));
    deliver(testEvent(3));
    deliver(testEvent(8));
    {
        std::lock_guard lock(m_mutex);
        EXPECT_EQ(filtered, std::vector<std::int64_t> { 8 });
    }

    // A filter that holds no condition cannot be evaluated.
    AnyEventHandler broken = AnyEventHandler::make<ServiceTestEvent>(std::nullopt, std::nullopt,
        CodableFilter(erasedToAnyCodable(std::int64_t(5))), [](ServiceTestEvent) -> Task<void> { co_return; });
    auto brokenToken = runBlocking(engine->addHandler(std::move(broken)));
    // The broken filter fails the whole delivery of 9. The earlier handler's filter would pass,
    // yet it does not run, so the filters are evaluated before any handler of the delivery runs.
    EXPECT_TRUE(errorOf(engine->handle(EventPayload::make(testEvent(9), std::nullopt, EventHandlingScenario::waitForHandle))));
    std::lock_guard lock(m_mutex);
    EXPECT_EQ(filtered, std::vector<std::int64_t> { 8 }) << "the passing handler must not run either";
}

// The handler's task runs at the priority it was registered with, background here, whatever
// priority runBlocking's own task has.
TEST_F(EventSubscriptionEngineTest, RunsEachHandlerAtItsPriority)
{
    std::atomic<int> seen { -1 };
    auto token = add<ServiceTestEvent>(
        [&](ServiceTestEvent) -> Task<void> {
            seen = platform::concurrency::currentPriority().rawValue;
            co_return;
        },
        std::nullopt, std::nullopt, TaskPriority::background);
    deliver(testEvent(1));
    EXPECT_EQ(seen.load(), TaskPriority::background.rawValue);
}

} // namespace
