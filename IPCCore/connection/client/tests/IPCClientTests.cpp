/*
 * Exercises IPCClient against IPCServer instances, most of them in-process and local, some reached
 * by a unique service name. Each fixture test gets a fresh LogCapture, TestServiceDomain and
 * started local server, then makes clients and checks their responses, errors, resolved timeouts,
 * progress callbacks and event handlers. Many assertions count captured log lines by level and
 * text, so the wording of those lines is part of what the tests hold fixed. Tests that rely on the
 * distributed notification center skip themselves when it has no session bus. MuteServer,
 * LateSubscriptionsDomain and PoolHold create the silent-peer, slow-answer and busy-pool timings
 * that some cases need.
 */
#include "IPCCore/connection/client/IPCClient.h"

#include "IPCCore/connection/requests/ConnectivityRequestDomainDescriptor.h"
#include "IPCCore/connection/events/EventsRequestDomainDescriptor.h"
#include "IPCCore/connection/client/Exposed.h"
#include "IPCCore/connection/events/UpdateEventSubscriptionsRequest.h"
#include "IPCCore/connection/server/EventsRequestDomain.h"
#include "IPCCore/connection/server/IPCServer.h"
#include "IPCCore/connection/tests/support/GenerousConfiguration.h"
#include "IPCCore/connection/tests/support/Running.h"
#include "IPCCore/connection/tests/support/ServiceNames.h"
#include "IPCCore/connection/tests/support/TestServiceDomain.h"
#include "IPCCore/connection/tests/support/Waiting.h"
#include "IPCCore/model/errors/IPCError.h"
#include "IPCCore/model/TypeNames.h"

#include "platform/concurrency/BlockingBridge.h"
#include "platform/concurrency/Sleep.h"
#include "platform/concurrency/TaskHandle.h"
#include "platform/concurrency/ThreadPool.h"
#include "platform/concurrency/tests/support/ConcurrencyTestSupport.h"
#include "platform/foundation/CancellationError.h"
#include "platform/notifications/DistributedNotificationCenter.h"
#include "platform/progress/Progress.h"
#include "platform/testing/LogCapture.h"
#include "platform/xpc/Connection.h"
#include "platform/xpc/ExportedObject.h"
#include "platform/xpc/Listener.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace IPCCore;
using namespace IPCCore::testing::service;
using IPCCore::testing::errorOf;
using platform::testing::LogCapture;
using IPCCore::testing::Signal;
using IPCCore::testing::uniqueServiceName;
using IPCCore::testing::waitUntil;
using platform::concurrency::Result;
using platform::concurrency::runBlocking;
using platform::concurrency::spawn;
using platform::concurrency::Task;
using platform::concurrency::testing::AsyncGate;
using platform::foundation::Data;
using platform::foundation::ErrorPointer;
using platform::progress::Progress;
using Tracewell::LogLevel;

namespace {

// A descriptor whose registration only counts. The counter is static and shared by every client in
// the process, so a test must zero it before making a client and reading it.
struct CountingDescriptor {
    static constexpr std::string_view domainNameString = "CountingDomain";
    static inline std::atomic<int> registrations { 0 };
    static void registerType(IPCClient&) { ++registrations; }
};

// Members are built in declaration order. capture comes first because the server's logger is taken
// from it, and domain comes before server because the server is handed it. Every test therefore
// starts with a new, already started local server.
class IPCClientTest : public ::testing::Test {
protected:
    // By default the client knows only the test service's descriptor. The generous configuration
    // is applied after create returns, so a client created with ShouldStart::yes has already been
    // told to start by the time it is set.
    std::shared_ptr<IPCClient> makeClient(ShouldStart shouldStart = ShouldStart::yes,
        std::vector<AnyRequestDomainDescriptor> descriptors = { AnyRequestDomainDescriptor::of<TestServiceDomainDescriptor>() })
    {
        auto client = IPCClient::create(IPCClient::ConnectionInfo::localServer(server), shouldStart,
            capture->logger("client"), std::move(descriptors));
        client->setConfiguration(IPCCore::testing::kGenerousConfiguration);
        return client;
    }

    // Calls isConnected repeatedly, blocking on each call, until it reports true or waitUntil
    // gives up. The result is waitUntil's verdict.
    static bool waitUntilConnected(const std::shared_ptr<IPCClient>& client)
    {
        return waitUntil([&] { return runBlocking(client->isConnected()); });
    }

    // Matches lines at exactly this level whose message contains text anywhere. Lines from both
    // the client's and the server's loggers are counted.
    std::size_t linesContaining(LogLevel level, std::string_view text)
    {
        return capture->countWhere([&](const LogCapture::Line& line) {
            return line.level == level && line.message.find(text) != std::string::npos;
        });
    }

    // Runs the request to completion on the calling thread, so an error throws into the test and
    // fails it. A given timeout is the call's own, which wins over every other source (see the
    // "call" case below).
    template<IPCRequest R>
    static typename R::Response perform(const std::shared_ptr<IPCClient>& client, R request,
        std::optional<double> timeout = std::nullopt)
    {
        return runBlocking(client->perform(std::move(request), timeout));
    }

    std::shared_ptr<LogCapture> capture = std::make_shared<LogCapture>();
    std::shared_ptr<TestServiceDomain> domain = std::make_shared<TestServiceDomain>();
    std::shared_ptr<IPCServer> server = IPCServer::create(
        IPCServer::ConnectionInfo::local(), ShouldStart::yes, { domain }, capture->logger("server"));
};

// The same descriptor is passed twice. The ordered list keeps both copies and then appends the
// connectivity and events descriptors, while the name set holds each name once. registerType runs
// once per given entry, which gives 2.
TEST_F(IPCClientTest, ListsTheGivenDescriptorsThenTheBuiltInOnesAndRegistersEach)
{
    // Zeroed here because the counter is static and may keep a value from an earlier test.
    CountingDescriptor::registrations = 0;
    auto counting = AnyRequestDomainDescriptor::of<CountingDescriptor>();
    // With ShouldStart::no, nothing connects, so the generation checked below is still 0.
    auto client = IPCClient::create(IPCClient::ConnectionInfo::localServer(server), ShouldStart::no,
        capture->logger("client"), { counting, counting });

    std::vector<std::string> names;
    for (const auto& descriptor : client->requestDomainDescriptorTypes())
        names.push_back(descriptor.domainNameString());
    EXPECT_EQ(names,
        (std::vector<std::string> { "CountingDomain", "CountingDomain", "ConnectivityRequestDomain", "EventsRequestDomain" }));
    EXPECT_EQ(client->requestDomainTypesStringNames(),
        (std::set<std::string> { "CountingDomain", "ConnectivityRequestDomain", "EventsRequestDomain" }));
    EXPECT_EQ(CountingDescriptor::registrations.load(), 2);
    // These are the defaults: a request timeout of 2.0 and a connection timeout of 60.0, in the
    // field order the designated initializers elsewhere use.
    EXPECT_EQ(client->configuration(), (IPCClientConfiguration { 2.0, 60.0 }));
    // The client's logger system is the given name with ".xpc-client" appended.
    EXPECT_EQ(client->logger()->system(), "client.xpc-client");
    EXPECT_EQ(client->currentConnectionGeneration(), 0u) << "no connection before start()";
}

TEST_F(IPCClientTest, RunsItsConnectionEstablishedHandlersInOrderAfterTheHandshake)
{
    auto client = makeClient(ShouldStart::no);
    std::mutex mutex;
    std::vector<int> calls;
    // Each round reads the handler list, appends one handler and writes the list back. The
    // handlers are therefore stored in the order 1, 2, and that is the order the test expects them
    // to run in.
    Exposed exposed(client);
    for (int number : { 1, 2 }) {
        auto handlers = exposed.didEstablishConnectionHandlers();
        handlers.push_back([&, number]() -> Task<void> {
            std::lock_guard lock(mutex);
            calls.push_back(number);
            co_return;
        });
        exposed.setDidEstablishConnectionHandlers(std::move(handlers));
    }
    client->start();

    // Reading calls below relies on the established line appearing only after the handlers have
    // run. That is why the test waits for this line and not for isConnected.
    ASSERT_TRUE(capture->waitFor(
        [](const LogCapture::Line& line) { return line.message == "✅ connection established"; }, IPCCore::testing::kDeadline));
    EXPECT_EQ(capture->count(LogLevel::valuableInfo, "✅ connection established"), 1u);
    EXPECT_EQ(capture->count(LogLevel::verbose, "Sending handshake request"), 1u);
    EXPECT_EQ(capture->count(LogLevel::valuableInfo, "new client connected."), 1u);
    std::lock_guard lock(mutex);
    EXPECT_EQ(calls, (std::vector<int> { 1, 2 }));
}

// Regression: of two overlapping starts, the one that stored its connection
// first could keep its handshake task, which handshook on the replaced
// connection, so the client never became connected.
TEST_F(IPCClientTest, ConnectsWhenStartedTwiceAtOnce)
{
    // The two starts overlap only by timing, so twenty rounds are run. create already starts each
    // client, and start() then begins a second, overlapping attempt.
    for (int attempt = 0; attempt < 20; ++attempt) {
        auto client = makeClient();
        client->start();
        // This is set after the second start, so it governs only the requests that waitUntil
        // retries below.
        client->setConfiguration({ .requestTimeout = 20.0, .connectionTimeout = 5.0 });
        // A request sent over the first connection may be dropped when the
        // second replaces it; what matters is that the client ends connected.
        ASSERT_TRUE(waitUntil([&] { return !errorOf(client->perform(EchoRequest { "after two starts" })); }))
            << "attempt " << attempt;
    }
    // A replaced connection closes without running its handlers (released
    // clients log their invalidation).
    EXPECT_EQ(linesContaining(LogLevel::valuableInfo, "server connection interrupted."), 0u);
}

TEST_F(IPCClientTest, ReturnsResponsesAndThrowsTheServersErrorsAsReceived)
{
    auto client = makeClient();
    EXPECT_EQ(perform(client, EchoRequest { "hello" }), "hello");

    auto error = errorOf(client->perform(FailingRequest { "no such storage" }));
    ASSERT_TRUE(error);
    EXPECT_TRUE(isIPCErrorWithType<IPCError::UnregisteredStorage>(*error));
    EXPECT_NE(error->localizedDescription().find("no such storage"), std::string::npos);
    // The pattern ends in "EchoRequest(", so the failing request's own "performing" line is not
    // counted and the count is exactly one.
    EXPECT_EQ(linesContaining(LogLevel::info, "performing request: EchoRequest("), 1u);
}

TEST_F(IPCClientTest, TimesOutWithTheResolvedTimeoutInTheMessage)
{
    auto client = makeClient();
    // The 0.25 request timeout is the fallback. The 60-second connection timeout keeps connecting
    // from being the error that gets reported.
    client->setConfiguration({ .requestTimeout = 0.25, .connectionTimeout = 60.0 });
    struct Case {
        const char* name;
        SlowEchoRequest request;
        std::optional<double> callTimeout;
        const char* ending;
    };
    // In every case the echo's second field, 30, makes the server outlast the timeout, so each
    // case expects RequestTimedOut. The message ends with the timeout that won: 0.25 from the
    // configuration when nothing else is set, the request's preferred 0.3 over the configuration,
    // and the call's 0.2 over the preferred 0.3.
    const Case cases[] = {
        { "configuration", { "slow", 30, std::nullopt }, std::nullopt, ", timeout: 0.25" },
        { "preferred", { "slow", 30, 0.3 }, std::nullopt, ", timeout: 0.3" },
        { "call", { "slow", 30, 0.3 }, 0.2, ", timeout: 0.2" },
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        auto error = errorOf(client->perform(testCase.request, testCase.callTimeout));
        ASSERT_TRUE(error);
        EXPECT_TRUE(isIPCErrorWithType<IPCError::RequestTimedOut>(*error));
        auto description = error->localizedDescription();
        EXPECT_NE(description.find("SlowEchoRequest("), std::string::npos) << description;
        EXPECT_NE(description.find(testCase.ending), std::string::npos) << description;
    }
}

// Regression: the "performing request" line and the time-out error held the
// request's JSON, and with it what the user typed.
TEST_F(IPCClientTest, NamesARequestThatDescribesItselfOnlyByThatDescription)
{
    // The text is 17 bytes long, which is the count the description reports. Every captured line
    // is later searched for its first four characters.
    const std::string secret = "zq7secret hunter2";
    auto client = makeClient();
    client->setConfiguration({ .requestTimeout = 0.25, .connectionTimeout = 60.0 });
    // A delay of 0 answers at once, so the text round-trips intact even though the log names the
    // request only by its description.
    EXPECT_EQ(perform(client, TypedSlowEchoRequest { secret, 0 }), secret);
    auto error = errorOf(client->perform(TypedSlowEchoRequest { secret, 30 }));
    ASSERT_TRUE(error);
    EXPECT_TRUE(isIPCErrorWithType<IPCError::RequestTimedOut>(*error));
    // The full message is the request's description followed by the resolved timeout, 0.25 from
    // the configuration here.
    EXPECT_EQ(error->localizedDescription(), "XPC request of type: \"SlowEchoRequest(text: 17 bytes), timeout: 0.25\" is timed out");

    // Two lines are expected, one for each request above. Both carry the description and nothing
    // of the text.
    EXPECT_EQ(capture->count(LogLevel::info, "performing request: SlowEchoRequest(text: 17 bytes)"), 2u);
    // Neither the client's lines nor the server's hold the text or a part of it.
    for (const auto& line : capture->lines())
        EXPECT_EQ(line.message.find("zq7s"), std::string::npos) << line.system << ": " << line.message;
}

TEST_F(IPCClientTest, ResolvesTheTimeoutFromTheRequestThenItsDescriptorThenTheConfiguration)
{
    auto client = makeClient(ShouldStart::no);
    client->setConfiguration({ .requestTimeout = 60.0, .connectionTimeout = 60.0 });
    // EchoRequest sets neither a preferred timeout nor a type timeout, so the configuration's 60.0
    // applies.
    EXPECT_EQ(client->timeout(AnyIPCRequest::make(EchoRequest {})), 60.0);
    // The request's own preferred 5.0 wins over the configuration.
    EXPECT_EQ(client->timeout(AnyIPCRequest::make(SlowEchoRequest { "", 0, 5.0 })), 5.0);
    // The result is 30.0 rather than the configuration's 60.0, so a timeout attached to
    // PatientEchoRequest's type takes precedence over the configuration.
    EXPECT_EQ(client->timeout(AnyIPCRequest::make(PatientEchoRequest {})), 30.0);
    auto both = AnyIPCRequest::make(PatientEchoRequest {});
    // A preferred timeout set on the wrapped request wins over that type's 30.0.
    both.preferredTimeout = 1.0;
    EXPECT_EQ(client->timeout(both), 1.0);
}

TEST_F(IPCClientTest, FailsWithConnectionTimedOutWhenNoHandshakeSucceeds)
{
    auto client = makeClient(ShouldStart::no);
    // The client is never started, so no handshake can succeed. The 0.2 connection timeout runs
    // out well before the 2.0 request timeout, and the message reports the 0.2.
    client->setConfiguration({ .requestTimeout = 2.0, .connectionTimeout = 0.2 });
    auto error = errorOf(client->perform(EchoRequest { "nobody" }));
    ASSERT_TRUE(error);
    EXPECT_TRUE(isIPCErrorWithType<IPCError::ConnectionTimedOut>(*error));
    EXPECT_EQ(error->localizedDescription(), "Server connection is timed out after 0.2s of waiting");
}

TEST_F(IPCClientTest, CancellingTheCallerCancelsTheServersWork)
{
    auto client = makeClient();
    // Waiting for the connection first means the request is sent at once instead of waiting for a
    // handshake.
    ASSERT_TRUE(waitUntilConnected(client));
    auto request = spawn([client]() -> Task<None> { co_return co_await client->perform(NeverAnswerRequest {}); });
    // The server must have begun the request before the cancel. Otherwise the cancel could land
    // before sending, and the server-side cancellation being checked would never happen.
    ASSERT_TRUE(waitUntil([&] { return domain->statistics().started == 1; }));

    request.cancel();
    // Awaiting the spawned task's value rethrows what the task ended with, and here that is a
    // cancellation.
    auto error = errorOf([request]() -> Task<None> { co_return co_await request.value(); });
    ASSERT_TRUE(error);
    EXPECT_TRUE(platform::foundation::isCancellationError(*error));
    // The server records the cancellation on its own schedule, so the count is polled.
    EXPECT_TRUE(waitUntil([&] { return domain->statistics().cancelled == 1; }));
}

TEST_F(IPCClientTest, SendsNothingForACallerThatIsAlreadyCancelled)
{
    auto client = makeClient();
    ASSERT_TRUE(waitUntilConnected(client));
    auto gate = std::make_shared<AsyncGate>();
    auto request = spawn([client, gate]() -> Task<None> {
        co_await gate->wait();
        co_return co_await client->perform(NeverAnswerRequest {});
    });
    // This returns once the task is parked at the gate. The cancel therefore lands before perform
    // is ever called.
    gate->waitForWaiters(1);
    request.cancel();
    gate->open();

    auto error = errorOf([request]() -> Task<None> { co_return co_await request.value(); });
    ASSERT_TRUE(error);
    EXPECT_TRUE(platform::foundation::isCancellationError(*error));
    // A started count of 0 shows that NeverAnswerRequest never reached the server's domain.
    EXPECT_EQ(perform(client, StatisticsRequest {}).started, 0);
}

TEST_F(IPCClientTest, CallsProgressWithTheInitialValueThenOnlyItsOwnValues)
{
    auto client = makeClient();
    // Callbacks may run on pool threads while the test waits, so values is guarded. progress()
    // captures this, so each Collected must outlive its request.
    struct Collected {
        std::mutex mutex;
        std::vector<std::int64_t> values;
        std::function<Task<void>(std::int64_t)> progress()
        {
            return [this](std::int64_t value) -> Task<void> {
                std::lock_guard lock(mutex);
                values.push_back(value);
                co_return;
            };
        }
    };
    Collected first, second;
    // Both tasks capture first, second and client by reference. They are awaited below before this
    // scope ends.
    auto one = spawn([&]() -> Task<std::string> {
        auto progress = first.progress();
        co_return co_await client->perform(ProgressRequest { 3, 10, 7 }, progress);
    });
    auto two = spawn([&]() -> Task<std::string> {
        auto progress = second.progress();
        co_return co_await client->perform(ProgressRequest { 3, 20, std::nullopt }, progress);
    });
    EXPECT_EQ(runBlocking([one]() -> Task<std::string> { co_return co_await one.value(); }), "done");
    EXPECT_EQ(runBlocking([two]() -> Task<std::string> { co_return co_await two.value(); }), "done");

    // The first request passes 7 and so first receives 7, then three values counted on from 10
    // (11, 12, 13). The second passes no initial value, so it receives only its own 21, 22, 23.
    // Neither sees the other's values even though they run at the same time.
    EXPECT_EQ(first.values, (std::vector<std::int64_t> { 7, 11, 12, 13 }));
    EXPECT_EQ(second.values, (std::vector<std::int64_t> { 21, 22, 23 }));
}

// Regression: a progress callback that threw failed the request.
TEST_F(IPCClientTest, AProgressCallbackThatThrowsIsLoggedAndFailsNothing)
{
    auto client = makeClient();
    std::atomic<int> calls { 0 };
    // Every call throws. The request must still return "done", with one error line logged per
    // call.
    std::function<Task<void>(std::int64_t)> progress = [&](std::int64_t) -> Task<void> {
        ++calls;
        // The unreachable co_return makes the lambda a coroutine, so the throw happens inside its
        // body rather than before a Task exists.
        throw std::runtime_error("progress view is gone");
        co_return;
    };
    EXPECT_EQ(runBlocking(client->perform(ProgressRequest { 2, 10, 7 }, progress)), "done");
    EXPECT_EQ(calls.load(), 3) << "the initial value and both reported ones";
    EXPECT_EQ(capture->count(LogLevel::error, "progress callback failed: progress view is gone"), 3u);
}

TEST_F(IPCClientTest, CallsProgressWithTheInitialValueEvenWhenTheConnectionNeverComes)
{
    auto client = makeClient(ShouldStart::no);
    // With no start, the 0.2 connection timeout is what ends the request.
    client->setConfiguration({ .requestTimeout = 2.0, .connectionTimeout = 0.2 });
    std::vector<std::int64_t> values;
    std::function<Task<void>(std::int64_t)> progress = [&](std::int64_t value) -> Task<void> {
        values.push_back(value);
        co_return;
    };
    auto error = errorOf(client->perform(ProgressRequest { 3, 0, 5 }, progress));
    ASSERT_TRUE(error);
    EXPECT_TRUE(isIPCErrorWithType<IPCError::ConnectionTimedOut>(*error));
    // Only the initial 5 arrives. The server reports nothing because the request never got past
    // the missing handshake.
    EXPECT_EQ(values, std::vector<std::int64_t> { 5 });
}

TEST_F(IPCClientTest, GroupsRequestsUnderOneProgress)
{
    auto client = makeClient();
    struct Case {
        const char* name;
        std::optional<std::int64_t> expectedTaskCount;
        int requests;
        std::int64_t total;
        double fraction;
    };
    // In "growing" there is no expected count, and each request adds 1000 units: 3 requests give a
    // total of 3000, all complete, fraction 1.0. In "expected", 4 tasks fix the total at 4000; 2
    // finished requests complete 2000, fraction 0.5.
    const Case cases[] = {
        { "growing", std::nullopt, 3, 3000, 1.0 },
        { "expected", 4, 2, 4000, 0.5 },
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        std::shared_ptr<Progress> group;
        int requests = testCase.requests;
        // The operation receives the group's Progress. Requests it performs through the client
        // count toward that progress, as the totals checked below show.
        runBlocking(client->withProgress<void>(testCase.expectedTaskCount,
            [&, requests](std::shared_ptr<Progress> progress) -> Task<void> {
                group = progress;
                for (int index = 0; index < requests; ++index) {
                    EchoRequest part { "part" };
                    co_await client->perform(part);
                }
            }));
        EXPECT_EQ(group->totalUnitCount(), testCase.total);
        // The fraction is polled rather than read once, because the test allows it to reach its
        // final value after withProgress has returned.
        EXPECT_TRUE(waitUntil([&] { return group->fractionCompleted() == testCase.fraction; }))
            << group->fractionCompleted();
    }
}

TEST_F(IPCClientTest, RefusesAnExpectedTaskCountTooLargeForAProgressTotal)
{
    auto client = makeClient(ShouldStart::no);
    bool ran = false;
    // 9'223'372'036'854'776 × 1000 exceeds the int64 maximum of 9'223'372'036'854'775'807.
    // withProgress therefore fails in the client's error domain before running the operation.
    auto error = errorOf(client->withProgress<int>(9'223'372'036'854'776, [&](std::shared_ptr<Progress>) -> Task<int> {
        ran = true;
        co_return 1;
    }));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain(), IPCClient::kErrorDomain);
    EXPECT_FALSE(ran);
    // One less, times 1000, gives 9'223'372'036'854'775'000. That fits, and it becomes the group's
    // total.
    EXPECT_EQ(runBlocking(client->withProgress<int>(9'223'372'036'854'775, [](std::shared_ptr<Progress> progress) -> Task<int> {
        co_return progress->totalUnitCount() == 9'223'372'036'854'775'000 ? 1 : 0;
    })),
        1);
}

// Regression: the completion form of `withProgress` took only the
// operation's value, so a caller never learnt of a failure.
TEST_F(IPCClientTest, WithProgressCompletionReportsFailureAsWellAsSuccess)
{
    auto client = makeClient(ShouldStart::no);
    Signal failed, succeeded;
    // The completion receives the Result of the operation. A throw arrives as a failure carrying
    // the thrown error, and a returned value arrives as a success.
    client->withProgress<int>(
        std::nullopt, [](std::shared_ptr<Progress>) -> Task<int> { throw IPCError::unknownError(); },
        [&](Result<int> result) {
            if (!result.isSuccess() && isIPCErrorWithType<IPCError::UnknownError>(result.error()))
                failed.raise();
        });
    client->withProgress<int>(
        std::nullopt, [](std::shared_ptr<Progress>) -> Task<int> { co_return 7; },
        [&](Result<int> result) {
            if (result.isSuccess() && result.value() == 7)
                succeeded.raise();
        });
    // The completions may run on other threads, so the test waits on signals instead of reading
    // flags.
    EXPECT_TRUE(failed.wait());
    EXPECT_TRUE(succeeded.wait());
}

TEST_F(IPCClientTest, DeliversServerEventsToHandlersUntilTheirTokenIsReleased)
{
    auto client = makeClient();
    std::mutex mutex;
    std::vector<std::int64_t> values;
    std::function<Task<void>(ServiceTestEvent)> handler = [&](ServiceTestEvent event) -> Task<void> {
        std::lock_guard lock(mutex);
        values.push_back(event.value);
        co_return;
    };
    auto token = runBlocking(client->addHandler<ServiceTestEvent>(std::nullopt, std::nullopt, handler));
    // With the last field true, the send waits for the event to be handled, so the handler has run
    // by the time perform returns.
    perform(client, SendEventRequest { 5, std::nullopt, true });
    // Releasing the token removes the handler.
    token.reset();
    // This send also waits for handling. If any handler still received 6, it would already be in
    // values by the time the lock is taken.
    perform(client, SendEventRequest { 6, std::nullopt, true });

    std::lock_guard lock(mutex);
    EXPECT_EQ(values, std::vector<std::int64_t> { 5 });
}

// An events domain that, once `answerLate` is called, answers subscription
// changes only after the given pause, and never when they are cancelled
// during it.
class LateSubscriptionsDomain : public EventsRequestDomain {
public:
    // Atomic because perform runs on the server's threads while the test changes the pause.
    void answerLate(std::chrono::milliseconds pause) { m_pause = pause; }

    // Only subscription updates are delayed, and every other payload passes straight to the base
    // domain. Per the class comment, a cancelled sleep means no answer is ever given.
    Task<Data> perform(RequestPayload payload) override
    {
        if (payload.type == unqualifiedTypeName<UpdateEventSubscriptionsRequest>())
            co_await platform::concurrency::sleepFor(m_pause.load());
        co_return co_await EventsRequestDomain::perform(std::move(payload));
    }

private:
    std::atomic<std::chrono::milliseconds> m_pause { std::chrono::milliseconds(0) };
};

// Regression: the subscriptions a client announces on a new connection were
// sent with the request time-out. On a busy machine the server's answer came
// too late, the announcement was cancelled, and the client went on over the
// connection without its subscriptions for good: no event reached it again.
TEST_F(IPCClientTest, KeepsItsSubscriptionsOnANewConnectionWhoseServerAnswersAfterTheRequestTimeout)
{
    auto events = std::make_shared<LateSubscriptionsDomain>();
    // Registered on the running server so that the clients' subscription updates go through its
    // pause.
    server->registerRequestDomain(events);
    auto client = makeClient();
    // A 0.2 request timeout is far below the 2-second pause set later, so any subscription update
    // still bound by it would time out.
    client->setConfiguration({ .requestTimeout = 0.2, .connectionTimeout = 60.0 });
    std::atomic<std::int64_t> lastValue { 0 };
    std::function<Task<void>(ServiceTestEvent)> handler = [&](ServiceTestEvent event) -> Task<void> {
        lastValue = event.value;
        co_return;
    };
    auto token = runBlocking(client->addHandler<ServiceTestEvent>(std::nullopt, std::nullopt, handler));
    // Twenty seconds, so that the sends themselves can wait out the two-second pause.
    constexpr double kPatient = 20.0;
    perform(client, SendEventRequest { 1, std::nullopt, true }, kPatient);
    ASSERT_EQ(lastValue.load(), 1);

    // The pause is ten times the request timeout. From now on, every subscription update the
    // server receives is answered after the request timeout has passed.
    events->answerLate(std::chrono::seconds(2));
    // A second start makes a new connection, on which the client announces its handler's
    // subscriptions again.
    client->start();
    // Not waited for: a send would also wait for the replaced connection,
    // which the server may not have dropped yet.
    perform(client, SendEventRequest { 2, std::nullopt, false }, kPatient);
    // Event 2 reaching the handler shows that the subscriptions held on the new connection.
    EXPECT_TRUE(waitUntil([&] { return lastValue.load() == 2; }));
    EXPECT_EQ(capture->countWhere([](const LogCapture::Line& line) {
        return line.system.starts_with("client") && line.level >= LogLevel::error;
    }),
        0u) << "no time-out logged";
}

// Regression: each incoming event was handled in a task posted to the pool,
// so of two events that came back to back the second could reach the
// handlers first (an entity's mirror then ended on the older of two updates).
TEST_F(IPCClientTest, BeginsHandlingEventsInTheOrderTheyCameAndHoldsNoneUpForAHandlerThatWaits)
{
    auto client = makeClient();
    std::mutex mutex;
    std::vector<std::int64_t> begun;
    AsyncGate secondHandled;
    std::function<Task<void>(ServiceTestEvent)> handler = [&](ServiceTestEvent event) -> Task<void> {
        // A slow first step: a second event handled side by side would
        // overtake it.
        if (event.value == 1)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        {
            std::lock_guard lock(mutex);
            begun.push_back(event.value);
        }
        // The first waits for the second: the second must not wait for it.
        if (event.value == 1)
            co_await secondHandled.wait();
        else
            secondHandled.open();
    };
    auto token = runBlocking(client->addHandler<ServiceTestEvent>(std::nullopt, std::nullopt, handler));

    // Each signal lives in a unique_ptr so that the raw pointer captured below stays valid while
    // the vector grows.
    std::vector<std::unique_ptr<Signal>> answered;
    for (std::int64_t value : { 1, 2 }) {
        answered.push_back(std::make_unique<Signal>());
        // waitForHandle makes each answer wait for the event's handling. If event 2's handling
        // waited for event 1 to finish, the two would block each other and the signals would time
        // out.
        auto envelope = EventPayload::make(ServiceTestEvent { value, {} }, std::nullopt, EventHandlingScenario::waitForHandle);
        // The encoded envelope is passed straight to handleEvent, without a server, so the test
        // controls the order of arrival exactly.
        client->handleEvent(envelope.encode(), [signal = answered.back().get()](ErrorPointer error) {
            EXPECT_FALSE(error);
            signal->raise();
        });
    }
    for (auto& signal : answered)
        ASSERT_TRUE(signal->wait());
    std::lock_guard lock(mutex);
    EXPECT_EQ(begun, (std::vector<std::int64_t> { 1, 2 }));
}

TEST_F(IPCClientTest, ReportsHandlerErrorsToTheSenderInTheWaitingMode)
{
    auto client = makeClient();
    std::function<Task<void>(ServiceTestEvent)> handler = [](ServiceTestEvent) -> Task<void> {
        throw IPCError::unregisteredStorage("handler failed");
    };
    auto token = runBlocking(client->addHandler<ServiceTestEvent>(std::nullopt, std::nullopt, handler));
    // With the waiting flag set, the handler's error comes back to the sender wrapped as
    // EventSendingErrorsOccurred.
    auto error = errorOf(client->perform(SendEventRequest { 1, std::nullopt, true }));
    ASSERT_TRUE(error);
    EXPECT_TRUE(isIPCErrorWithType<IPCError::EventSendingErrorsOccurred>(*error));
    // Without waiting, the sender is not told of the same handler failure.
    EXPECT_FALSE(errorOf(client->perform(SendEventRequest { 2, std::nullopt, false })));
}

TEST_F(IPCClientTest, AnswersBytesThatAreNoEnvelopeWithTheDecodingErrorAndLogsIt)
{
    // handleEvent needs no connection. An unstarted client can still answer a call made on it
    // directly.
    auto client = makeClient(ShouldStart::no);
    Signal answered;
    ErrorPointer received;
    // The four bytes are not an encoded envelope. The reply receives the decoding error, and
    // exactly one error line is logged.
    client->handleEvent(Data { 'n', 'o', 'p', 'e' }, [&](ErrorPointer error) {
        received = std::move(error);
        answered.raise();
    });
    ASSERT_TRUE(answered.wait());
    EXPECT_TRUE(received);
    EXPECT_EQ(capture->countWhere([](const LogCapture::Line& line) { return line.level == LogLevel::error; }), 1u);
}

TEST_F(IPCClientTest, StaysUnconnectedWhenTheServerRejectsItsDomains)
{
    auto client = makeClient(ShouldStart::yes,
        { AnyRequestDomainDescriptor::of<TestServiceDomainDescriptor>(), AnyRequestDomainDescriptor::of<MissingDomainDescriptor>() });
    // The server names the missing domain in an error line and never completes the handshake for
    // this client.
    ASSERT_TRUE(capture->waitFor(
        [](const LogCapture::Line& line) {
            return line.level == LogLevel::error
                && line.message
                == "Incompatible client: [MissingDomain.self] should be registered on client initialization";
        },
        IPCCore::testing::kDeadline));
    // Set after the rejection, so the 0.2 connection timeout decides the request below.
    client->setConfiguration({ .requestTimeout = 2.0, .connectionTimeout = 0.2 });
    auto error = errorOf(client->perform(EchoRequest { "rejected" }));
    ASSERT_TRUE(error);
    EXPECT_TRUE(isIPCErrorWithType<IPCError::ConnectionTimedOut>(*error));
    EXPECT_FALSE(runBlocking(client->isConnected()));
}

TEST_F(IPCClientTest, LogsOneInvalidationAndRetriesNothingWhenReleased)
{
    auto client = makeClient();
    ASSERT_TRUE(waitUntilConnected(client));
    // Dropping the only shared_ptr releases the client and ends its connection.
    client.reset();
    ASSERT_TRUE(capture->waitFor(
        [](const LogCapture::Line& line) { return line.message == "server connection invalidated."; },
        IPCCore::testing::kDeadline));
    // The server notices the departure too; by then the client's handler has run.
    ASSERT_TRUE(waitUntil([&] { return server->clientConnections().empty(); }));
    EXPECT_EQ(capture->count(LogLevel::valuableInfo, "server connection invalidated."), 1u);
    // A released client does not attempt to connect again.
    EXPECT_EQ(linesContaining(LogLevel::warning, "retrying"), 0u);
}

TEST_F(IPCClientTest, DirectClientListsTheServersDomainsAndWorks)
{
    // The direct client is made from the server itself. Its domains are the server's, with no
    // descriptor list given by the caller.
    auto client = directClient(server, capture->logger("owner"));
    auto* concrete = dynamic_cast<IPCClient*>(client.get());
    ASSERT_TRUE(concrete);
    EXPECT_EQ(concrete->requestDomainTypesStringNames(),
        (std::set<std::string> { "ConnectivityRequestDomain", "EventsRequestDomain", "TestServiceDomain" }));
    // The logger system gains ".direct-client" and then the client's own ".xpc-client".
    EXPECT_EQ(concrete->logger()->system(), "owner.direct-client.xpc-client");
    EXPECT_EQ(runBlocking(client->perform(EchoRequest { "direct" })), "direct");
}

TEST_F(IPCClientTest, RunsAHandlerAddedWhileTheHandlersRunFromTheNextHandshakeOn)
{
    auto client = makeClient(ShouldStart::no);
    std::mutex mutex;
    std::vector<std::string> calls;
    auto record = [&](std::string name) {
        std::lock_guard lock(mutex);
        calls.push_back(std::move(name));
    };
    // Weak so that a handler stored in the client does not keep that same client alive.
    std::weak_ptr<IPCClient> weakClient = client;
    Exposed(client).setDidEstablishConnectionHandlers({ [&, weakClient]() -> Task<void> {
        record("first");
        auto running = weakClient.lock();
        Exposed exposed(running);
        auto handlers = exposed.didEstablishConnectionHandlers();
        // The size check means only the first run appends "added". On the second handshake the
        // list already holds two handlers and is left alone.
        if (handlers.size() == 1) {
            handlers.push_back([&]() -> Task<void> {
                record("added");
                co_return;
            });
            exposed.setDidEstablishConnectionHandlers(std::move(handlers));
        }
        co_return;
    } });
    auto established = [&](std::size_t count) {
        return waitUntil([&] { return capture->count(LogLevel::valuableInfo, "✅ connection established") >= count; });
    };

    client->start();
    ASSERT_TRUE(established(1));
    {
        std::lock_guard lock(mutex);
        EXPECT_EQ(calls, (std::vector<std::string> { "first" }));
    }
    // The second start performs a new handshake, which runs the list as it now stands.
    client->start();
    ASSERT_TRUE(established(2));
    std::lock_guard lock(mutex);
    // The first handshake runs only "first", because the handler added while it ran waits for the
    // next handshake. The second handshake runs both, in list order.
    EXPECT_EQ(calls, (std::vector<std::string> { "first", "first", "added" }));
}

// A server that accepts connections and never answers a call.
class MuteServer {
public:
    // m_calls is declared before m_listener, so it already exists when the listener is created.
    explicit MuteServer(std::string serviceName)
        : m_listener(platform::xpc::Listener::create(std::move(serviceName)))
    {
        // Every accepted connection exports the same Calls object and is kept until destruction,
        // so the client's connection stays open.
        m_listener->setAcceptHandler([this](const std::shared_ptr<platform::xpc::Connection>& connection) {
            connection->setExportedObject(m_calls);
            connection->resume();
            std::lock_guard lock(m_mutex);
            m_connections.push_back(connection);
            return true;
        });
        m_listener->resume();
    }
    ~MuteServer()
    {
        m_listener->invalidate();
        std::lock_guard lock(m_mutex);
        for (const auto& connection : m_connections)
            connection->invalidate();
    }

    int callCount() const { return m_calls->count(); }

private:
    class Calls final : public platform::xpc::ExportedObject {
    public:
        // The reply handle is stored and never used, so the caller waits for a reply that never
        // comes.
        std::shared_ptr<Progress> handleCall(
            const platform::xpc::Selector&, Data, platform::xpc::ReplyHandle reply) override
        {
            std::lock_guard lock(m_mutex);
            m_unanswered.push_back(std::move(reply));
            return nullptr;
        }
        int count() const
        {
            std::lock_guard lock(m_mutex);
            return static_cast<int>(m_unanswered.size());
        }

    private:
        mutable std::mutex m_mutex;
        std::vector<platform::xpc::ReplyHandle> m_unanswered; // guarded by m_mutex
    };

    std::shared_ptr<Calls> m_calls = std::make_shared<Calls>();
    std::unique_ptr<platform::xpc::Listener> m_listener;
    std::mutex m_mutex;
    std::vector<std::shared_ptr<platform::xpc::Connection>> m_connections; // guarded by m_mutex
};

TEST_F(IPCClientTest, WaitsForAServerThatNeverAnswersTheHandshakeAndRetriesNothing)
{
    auto name = uniqueServiceName("mute");
    MuteServer mute(name);
    // Created by service name with no descriptor list, so the client uses its default domains.
    auto client = IPCClient::create(name, ShouldStart::yes, capture->logger("client"));
    client->setConfiguration({ .requestTimeout = 2.0, .connectionTimeout = 0.3 });
    // The first call to reach the mute server is the handshake.
    ASSERT_TRUE(waitUntil([&] { return mute.callCount() == 1; })) << "the handshake reaches the server";

    auto error = errorOf(client->perform(EchoRequest { "unanswered" }));
    ASSERT_TRUE(error);
    EXPECT_TRUE(isIPCErrorWithType<IPCError::ConnectionTimedOut>(*error));
    EXPECT_FALSE(runBlocking(client->isConnected()));
    // A generation of 1 shows that one connection was made and no further attempt followed.
    EXPECT_EQ(client->currentConnectionGeneration(), 1u);
    EXPECT_EQ(mute.callCount(), 1) << "nothing is sent before the handshake succeeds";
    EXPECT_EQ(linesContaining(LogLevel::warning, "retrying"), 0u);
    // No "server connection ..." line appears, since the connection is never invalidated or
    // interrupted.
    EXPECT_EQ(linesContaining(LogLevel::valuableInfo, "server connection"), 0u);
}

// Regression: an attempt against a service that is not running logged the
// transport's "no server listens" at level 4 whenever the connection had
// failed before the handshake asked for its proxy, so every 5 s retry could
// log an error.
TEST_F(IPCClientTest, AnAttemptAgainstAServiceThatIsNotRunningEndsSilently)
{
    constexpr std::size_t kClients = 20;
    std::vector<std::shared_ptr<IPCClient>> clients;
    for (std::size_t i = 0; i < kClients; ++i)
        clients.push_back(IPCClient::create(uniqueServiceName("absent"), ShouldStart::yes, capture->logger("client")));
    // Each client logs one invalidation when its attempt fails.
    ASSERT_TRUE(waitUntil([&] { return capture->count(LogLevel::valuableInfo, "server connection invalidated.") == kClients; }));
    // The handshakes fail right after the invalidations; give them a moment.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // Per the test's name, the failed attempts must end without any error line from any client or
    // the server.
    EXPECT_EQ(capture->countWhere([](const LogCapture::Line& line) { return line.level == LogLevel::error; }), 0u);
    for (auto& client : clients)
        EXPECT_FALSE(runBlocking(client->isConnected()));
}

TEST_F(IPCClientTest, IgnoresStartAnnouncementsOfOtherServicesAndWithoutTheServiceName)
{
    auto& center = platform::notifications::DistributedNotificationCenter::defaultCenter();
    if (!center.isConnected())
        GTEST_SKIP() << "no session bus";
    auto name = uniqueServiceName("announced");
    auto client = IPCClient::create(name, ShouldStart::yes, capture->logger("client"));
    // Nothing serves this name, so the first attempt ends in an invalidation before any
    // announcement is posted.
    ASSERT_TRUE(waitUntil([&] { return capture->count(LogLevel::valuableInfo, "server connection invalidated.") == 1; }));
    auto before = client->currentConnectionGeneration();

    const std::string notification(IPCServer::kServerDidStartNotification);
    const std::string key(IPCServer::kMachServiceNameKey);
    // These three posts are ignored: one names another service, one has no user info at all, and
    // one has a non-string value under the key.
    center.post(notification, std::nullopt, { { key, name + ".other" } });
    center.post(notification);
    center.post(notification, std::nullopt, { { key, true } });
    // One poster's notifications arrive in order: once the matching one has
    // had its effect, the others have been delivered.
    center.post(notification, std::nullopt, { { key, name } });
    const std::string retrying = "🐣 retrying server connection after receive serverDidStart notification.";
    ASSERT_TRUE(waitUntil([&] { return capture->count(LogLevel::valuableInfo, retrying) >= 1; }));
    ASSERT_TRUE(waitUntil([&] { return client->currentConnectionGeneration() > before; }));
    EXPECT_EQ(capture->count(LogLevel::valuableInfo, retrying), 1u);
    auto delayedRetries = linesContaining(LogLevel::warning, "retrying server connection after 5s delay.");
    // The new generations are the one attempt started by the announcement plus any 5-second
    // retries logged while the test waited.
    EXPECT_EQ(client->currentConnectionGeneration(), before + 1 + delayedRetries);
}

// Regression: flaky at load. The server's own start announcement, in flight
// on the bus while the client was made, reached the client's new observer
// while it was still connecting, and the client rightly began a new attempt,
// which this test took for one started by the announcement below. The
// announcement made while connected is decided as it arrives, so the
// marker posted after it is enough to wait for.
TEST_F(IPCClientTest, AMatchingAnnouncementWhileConnectedStartsNothing)
{
    auto& center = platform::notifications::DistributedNotificationCenter::defaultCenter();
    if (!center.isConnected())
        GTEST_SKIP() << "no session bus";
    auto name = uniqueServiceName("connected");
    Signal announced;
    // The test's own observer shows when the server's start announcement has been delivered,
    // before the client exists.
    auto announcement = center.addObserver(std::string(IPCServer::kServerDidStartNotification),
        [&](const platform::notifications::Notification& notification) {
            if (const auto* service = notification.string(IPCServer::kMachServiceNameKey); service && *service == name)
                announced.raise();
        });
    auto named = IPCServer::create(name, ShouldStart::yes, { domain }, capture->logger("server"));
    // Delivered to the observers there were; the client's comes later.
    ASSERT_TRUE(announced.wait());
    auto client = IPCClient::create(name, ShouldStart::yes, capture->logger("client"),
        { AnyRequestDomainDescriptor::of<TestServiceDomainDescriptor>() });
    client->setConfiguration(IPCCore::testing::kGenerousConfiguration);
    ASSERT_EQ(perform(client, EchoRequest { "before" }), "before");
    // The generation is recorded while the client is connected.
    auto generation = client->currentConnectionGeneration();

    Signal delivered;
    // A marker posted after the announcement. Its delivery shows the announcement has been
    // handled.
    auto observer = center.addObserver("ipccore-tests.after-announcement",
        [&](const platform::notifications::Notification&) { delivered.raise(); });
    center.post(std::string(IPCServer::kServerDidStartNotification), std::nullopt,
        { { std::string(IPCServer::kMachServiceNameKey), name } });
    center.post("ipccore-tests.after-announcement");
    ASSERT_TRUE(delivered.wait());
    // A matching announcement received while connected leaves the connection as it is.
    EXPECT_EQ(client->currentConnectionGeneration(), generation);
    EXPECT_EQ(linesContaining(LogLevel::valuableInfo, "retrying"), 0u);
    EXPECT_EQ(perform(client, EchoRequest { "after" }), "after");
}

// Regression: a client that got its service's start announcement while its
// handshake was answered (the server's own announcement, still on the bus
// when the client was made) sometimes logged "disconnecting a misbehaving
// peer: ... an answer to call 1, which is not waiting". The new attempt had
// ended the old connection while that connection was taking in the answer.
// A few in a hundred rounds showed it.
TEST_F(IPCClientTest, AnnouncementsDuringTheHandshakeStartAgainWithoutAnErrorLine)
{
    auto& center = platform::notifications::DistributedNotificationCenter::defaultCenter();
    if (!center.isConnected())
        GTEST_SKIP() << "no session bus";
    auto name = uniqueServiceName("restarted");
    auto server = IPCServer::create(name, ShouldStart::yes, { domain }, capture->logger("server"));
    // Each round makes a new client and posts three announcements right after create, so they
    // arrive while it connects or handshakes.
    for (int round = 0; round < 300; ++round) {
        auto client = IPCClient::create(name, ShouldStart::yes, capture->logger("client"),
            { AnyRequestDomainDescriptor::of<TestServiceDomainDescriptor>() });
        client->setConfiguration(IPCCore::testing::kGenerousConfiguration);
        for (int announcement = 0; announcement < 3; ++announcement) {
            center.post(std::string(IPCServer::kServerDidStartNotification), std::nullopt,
                { { std::string(IPCServer::kMachServiceNameKey), name } });
        }
        // The echo must succeed in every round, whatever the announcements started.
        ASSERT_EQ(perform(client, EchoRequest { "round" }), "round");
    }
    EXPECT_GT(linesContaining(LogLevel::valuableInfo, "retrying server connection after receive serverDidStart"), 0u);
    // Only the client's lines: a client that leaves while the server sets up
    // its feedback makes the server log, as it should, that the connection
    // it was setting up has ended.
    for (const auto& line : capture->lines()) {
        // Only client lines are checked, for the reason the comment above gives.
        if (line.system.starts_with("client")) {
            EXPECT_LT(line.level, LogLevel::error) << line.system << ": " << line.message;
        }
    }
}

// Regression: a reconnection did not announce the subscriptions again, so a
// restarted server never sent the client its events.
TEST(IPCClient, ReconnectsAtOnceWhenItsServiceStartsAgainAndReceivesEventsAgain)
{
    if (!platform::notifications::DistributedNotificationCenter::defaultCenter().isConnected())
        GTEST_SKIP() << "no session bus";
    auto capture = std::make_shared<LogCapture>();
    auto name = uniqueServiceName("client-reconnection");
    // Both servers use the same name and a fresh domain, so the second server answers the client's
    // reconnection.
    auto makeServer = [&] {
        return IPCServer::create(name, ShouldStart::yes, { std::make_shared<TestServiceDomain>() }, capture->logger("server"));
    };
    auto server = makeServer();
    auto client = IPCClient::create(name, ShouldStart::yes, capture->logger("client"),
        { AnyRequestDomainDescriptor::of<TestServiceDomainDescriptor>() });
    std::atomic<std::int64_t> lastValue { 0 };
    std::function<Task<void>(ServiceTestEvent)> handler = [&](ServiceTestEvent event) -> Task<void> {
        lastValue = event.value;
        co_return;
    };
    auto token = runBlocking(client->addHandler<ServiceTestEvent>(std::nullopt, std::nullopt, handler));
    runBlocking(client->perform(SendEventRequest { 1, std::nullopt, true }));
    ASSERT_EQ(lastValue.load(), 1);
    // Logged once the established handlers have run, which can be after the
    // request they released has been answered; and only while the
    // connection still stands, so before the server goes.
    const auto established = [&] { return capture->count(LogLevel::valuableInfo, "✅ connection established"); };
    ASSERT_TRUE(waitUntil([&] { return established() >= 1; }));

    // Dropping the server ends the client's connection, and the client logs the interruption.
    server.reset();
    ASSERT_TRUE(capture->waitFor(
        [](const LogCapture::Line& line) { return line.message == "server connection interrupted."; },
        IPCCore::testing::kDeadline));
    ASSERT_TRUE(waitUntil([&] { return !runBlocking(client->isConnected()); }));
    // The new server's start announcement triggers the immediate retry that the test waits for.
    server = makeServer();

    ASSERT_TRUE(capture->waitFor(
        [](const LogCapture::Line& line) {
            return line.message == "🐣 retrying server connection after receive serverDidStart notification.";
        },
        IPCCore::testing::kDeadline));
    // The event reaching the handler shows the subscriptions were announced again on the new
    // connection.
    runBlocking(client->perform(SendEventRequest { 2, std::nullopt, true }));
    EXPECT_EQ(lastValue.load(), 2);
    ASSERT_TRUE(waitUntil([&] { return established() >= 2; }));
    // Exactly two established lines: one for each server's connection.
    EXPECT_EQ(established(), 2u);
}

// Holds every thread of a pool, from construction until `release` or
// destruction: tasks posted to it meanwhile wait.
class PoolHold {
public:
    // One blocking task is posted per thread. Each task counts itself in and then waits for
    // release, so no other task posted to the pool can run in the meantime.
    explicit PoolHold(platform::concurrency::ThreadPool& pool)
    {
        for (std::size_t thread = 0; thread < pool.threadCount(); ++thread) {
            // The tasks hold State through a shared_ptr, so it stays alive until the last one
            // returns, even after PoolHold is gone.
            pool.post(pool.executor(), [state = m_state] {
                std::unique_lock lock(state->mutex);
                ++state->holding;
                state->changed.notify_all();
                state->changed.wait(lock, [&] { return state->released; });
            });
        }
        m_threads = pool.threadCount();
    }
    ~PoolHold() { release(); }
    PoolHold(const PoolHold&) = delete;
    PoolHold& operator=(const PoolHold&) = delete;

    // Returns false if the pool's threads are not all holding within the deadline.
    bool waitUntilHeld()
    {
        std::unique_lock lock(m_state->mutex);
        return m_state->changed.wait_for(
            lock, IPCCore::testing::kDeadline, [&] { return m_state->holding == m_threads; });
    }
    // May be called more than once; the destructor calls it again.
    void release()
    {
        std::lock_guard lock(m_state->mutex);
        m_state->released = true;
        m_state->changed.notify_all();
    }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        std::size_t holding = 0; // guarded by mutex
        bool released = false; // guarded by mutex
    };
    std::shared_ptr<State> m_state = std::make_shared<State>();
    std::size_t m_threads = 0;
};

// Regression: a request made once the client knew of the loss of its
// connection, but before its connection expectation had followed (that runs
// in a task of its own), went out on the ended connection and failed with
// the transport's "the peer closed the connection" instead of waiting for
// the next handshake. A search right after the store service's restart
// failed so under load. Here the shared pool's threads are held, so the
// expectation cannot follow until the request has been made.
TEST(IPCClient, ARequestMadeOnceTheLossIsKnownWaitsForTheNextConnection)
{
    if (!platform::notifications::DistributedNotificationCenter::defaultCenter().isConnected())
        GTEST_SKIP() << "no session bus";
    auto capture = std::make_shared<LogCapture>();
    auto name = uniqueServiceName("loss-known");
    auto makeServer = [&] {
        return IPCServer::create(name, ShouldStart::yes, { std::make_shared<TestServiceDomain>() }, capture->logger("server"));
    };
    auto server = makeServer();
    auto client = IPCClient::create(name, ShouldStart::yes, capture->logger("client"),
        { AnyRequestDomainDescriptor::of<TestServiceDomainDescriptor>() });
    client->setConfiguration(IPCCore::testing::kGenerousConfiguration);
    ASSERT_EQ(runBlocking(client->perform(EchoRequest { "before" })), "before");

    // The shared pool's threads are held, so the task that updates the client's connection
    // expectation cannot run.
    PoolHold held(platform::concurrency::ThreadPool::shared());
    ASSERT_TRUE(held.waitUntilHeld());
    // A separate two-thread pool for the test's own blocking calls, which the held shared pool
    // could not serve.
    platform::concurrency::ThreadPool requests(2);
    server.reset();
    ASSERT_TRUE(waitUntil([&] { return !runBlocking(requests, client->isConnected()); }));
    // Returns once the request has decided: failed, or waiting.
    auto request = platform::concurrency::spawnStartingHere(requests, [client]() -> Task<std::string> {
        // Named before the co_await: g++ 12 destroys some temporaries of a
        // co_await expression twice.
        auto performing = client->perform(EchoRequest { "after" });
        // A failure is turned into a string, so the expectation below shows the error's message
        // instead of throwing.
        try {
            co_return co_await std::move(performing);
        } catch (const platform::foundation::Error& error) {
            co_return "failed: " + error.localizedDescription();
        }
    });
    // Released only after the request has decided. The expectation can then follow, and the new
    // server completes the next handshake.
    held.release();
    server = makeServer();

    EXPECT_EQ(runBlocking(requests, platform::concurrency::testing::awaitValue(request)), "after");
}

} // namespace
