/*
 * Tests for the client protocol's typed front ends and its configuration defaults, driven through
 * RecordingClient. RecordingClient implements the protocol's hooks: it keeps the last erased
 * request, time-out, priority and handler it is given, and answers every request with the bytes
 * held in `response`. Each test sets `response` or passes a handler, calls a typed `perform` or
 * `addHandler`, then checks the recorded fields to see what the front end passed down. The last
 * test calls AnyEventHandler directly to check how its erased handler unwraps a DynamicValue into
 * the typed event.
 */
#include "IPCCore/connection/client/IPCClientProtocol.h"
#include "IPCCore/connection/server/RequestProgressEvent.h"
#include "IPCCore/connection/tests/support/Running.h"
#include "IPCCore/connection/tests/support/TestDomain.h"
#include "IPCCore/connection/tests/support/Waiting.h"
#include "IPCCore/model/filters/ComparisonConditions.h"
#include "IPCCore/model/errors/IPCErrorKinds.h"

#include <gtest/gtest.h>

using namespace IPCCore;
using namespace IPCCore::testing;
using platform::concurrency::Result;
using platform::concurrency::Task;
using platform::concurrency::TaskPriority;
using platform::foundation::Data;

namespace {

using IntProgress = RequestProgressEvent<std::int64_t>;

// Records what the typed front ends hand over and answers a fixed response.
class RecordingClient final : public IPCClientProtocol {
public:
    IPCClientConfiguration configuration() const override { return m_configuration; }
    void setConfiguration(IPCClientConfiguration configuration) override { m_configuration = configuration; }

    Task<Data> performRequest(
        AnyIPCRequest request, std::optional<double> timeout, std::optional<TaskPriority> priority) override
    {
        // Each call overwrites these fields, so a test only ever sees what the most recent request
        // passed down.
        lastRequest = request;
        lastTimeout = timeout;
        lastPriority = priority;
        co_return response;
    }

    Task<SubscriptionToken> addEventHandler(AnyEventHandler handler) override
    {
        lastHandler = handler;
        // Any non-null shared pointer works as the token here; the test only checks that it is not
        // null.
        co_return std::make_shared<int>(0);
    }

    // These bytes are returned unchanged for every request, and the typed perform decodes them
    // into the request's result type.
    Data response;
    std::optional<AnyIPCRequest> lastRequest;
    std::optional<double> lastTimeout;
    std::optional<TaskPriority> lastPriority;
    std::optional<AnyEventHandler> lastHandler;

private:
    IPCClientConfiguration m_configuration;
};

} // namespace

TEST(IPCClientConfiguration, StartsWithTheDefaultTimeouts)
{
    IPCClientConfiguration configuration;
    EXPECT_EQ(configuration.requestTimeout, 2.0);
    EXPECT_EQ(configuration.connectionTimeout, 60.0);
}

TEST(IPCClientProtocol, PerformsThroughTheErasedRequestAndDecodesTheResponse)
{
    auto client = std::make_shared<RecordingClient>();
    // The response has to be set before perform runs, because performRequest returns whatever is
    // stored at the time it is called.
    client->response = Coders::xpcEncoder().encode(std::string("pong"));

    EXPECT_EQ(platform::concurrency::runBlocking(client->perform(EchoRequest { "ping" })), "pong");
    ASSERT_TRUE(client->lastRequest.has_value());
    EXPECT_EQ(client->lastRequest->domain, "TestDomain");
    EXPECT_EQ(client->lastRequest->type, "EchoRequest");
    // A bare perform call passes down neither a time-out nor a priority.
    EXPECT_FALSE(client->lastTimeout.has_value());
    EXPECT_FALSE(client->lastPriority.has_value());

    platform::concurrency::runBlocking(client->perform(EchoRequest { "ping" }, 5.0, TaskPriority::low));
    EXPECT_EQ(client->lastTimeout, 5.0);
    EXPECT_EQ(client->lastPriority, TaskPriority::low);

    // An encoded integer where a string is expected makes decoding fail, so perform ends with an
    // error instead of a value.
    client->response = Coders::xpcEncoder().encode(std::int64_t(1));
    EXPECT_NE(errorOf(client->perform(EchoRequest { "ping" })), nullptr);
}

TEST(IPCClientProtocol, CompletesThePerformFormOnceWithTheOutcome)
{
    auto client = std::make_shared<RecordingClient>();
    client->response = Coders::xpcEncoder().encode(std::string("done"));
    Signal completed;
    std::optional<std::string> value;

    // The callback form returns at once and reports the result later, so the test waits on the
    // signal before it reads `value`.
    client->perform(EchoRequest { "x" }, std::nullopt, std::nullopt, [&](Result<std::string> result) {
        value = result.value();
        completed.raise();
    });

    ASSERT_TRUE(completed.wait());
    EXPECT_EQ(value, "done");
}

TEST(IPCClientProtocol, AddsAHandlerWithOrWithoutAFilter)
{
    auto client = std::make_shared<RecordingClient>();
    auto identifier = platform::foundation::UUID::random();
    std::function<Task<void>(IntProgress)> handler = [](IntProgress) -> Task<void> { co_return; };

    auto token = platform::concurrency::runBlocking(
        client->addHandler<IntProgress>(TaskPriority::low, identifier, handler));
    EXPECT_NE(token, nullptr);
    ASSERT_TRUE(client->lastHandler.has_value());
    // This is the name the erased handler records for a progress event carrying a 64-bit integer.
    EXPECT_EQ(client->lastHandler->eventName, "RequestProgressEvent<Swift.Int>");
    EXPECT_EQ(client->lastHandler->identifier, identifier);
    EXPECT_EQ(client->lastHandler->priority, TaskPriority::low);
    EXPECT_FALSE(client->lastHandler->filter.has_value());

    // The type and its key-path coding are registered before the filtered addHandler call, so the
    // key-path condition can be built and evaluated against the event.
    IntProgress::registerType();
    registerKeyPathCoding<IntProgress>();
    auto progress = WritableKeyPath(&IntProgress::progress, "progress");
    platform::concurrency::runBlocking(
        client->addHandler<IntProgress>(std::nullopt, std::nullopt, progress > std::int64_t(5), handler));
    ASSERT_TRUE(client->lastHandler->filter.has_value());
    // The filter is progress > 5, so 6 passes and 5 fails, which shows the comparison is strict.
    EXPECT_TRUE(client->lastHandler->filter->evaluate(DynamicValue::make(IntProgress { 6 })));
    EXPECT_FALSE(client->lastHandler->filter->evaluate(DynamicValue::make(IntProgress { 5 })));
}

TEST(AnyEventHandler, HandsTheEventToTheTypedHandlerAndRefusesOtherTypes)
{
    std::vector<std::int64_t> seen;
    auto erased = AnyEventHandler::make<IntProgress>(
        std::nullopt, std::nullopt, std::nullopt, [&](IntProgress event) -> Task<void> {
            seen.push_back(event.progress);
            co_return;
        });

    platform::concurrency::runBlocking(erased.handler(DynamicValue::make(IntProgress { 4 })));
    EXPECT_EQ(seen, (std::vector<std::int64_t> { 4 }));

    // A progress event of double is not the handler's type, so the erased handler ends with
    // TypeMismatch and never calls the closure; `seen` keeps its single value.
    auto error = errorOf(erased.handler(DynamicValue::make(RequestProgressEvent<double> { 4.0 })));
    ASSERT_NE(error, nullptr);
    EXPECT_TRUE(isIPCErrorWithType<IPCError::TypeMismatch>(*error));
}
