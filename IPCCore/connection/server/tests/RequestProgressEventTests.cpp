/*
 * Tests RequestProgressEvent and the reportProgress and reportFractionalProgress functions. One
 * group checks how the event is encoded, named and addressed by key path. The reporting tests
 * check the failures when no served request, server or progress identifier is available, and that
 * delivery reaches only the handler subscribed under the requester's identifier. They also check
 * how a fraction is turned into completed units of the served request's progress. Seen gathers
 * what each subscribed handler received, so the tests can compare the sequences.
 */
#include "IPCCore/connection/events/EventsRequestDomainDescriptor.h"
#include "IPCCore/connection/server/IPCServer.h"
#include "IPCCore/connection/server/RequestProgressEvent.h"
#include "IPCCore/connection/tests/support/Running.h"
#include "IPCCore/connection/server/tests/support/TestClient.h"
#include "IPCCore/connection/tests/support/TestDomain.h"
#include "IPCCore/connection/tests/support/TestServiceDomain.h"
#include "IPCCore/connection/tests/support/Waiting.h"
#include "IPCCore/model/errors/IPCErrorKinds.h"

#include "platform/progress/Progress.h"
#include "platform/testing/LogCapture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace IPCCore;
using namespace IPCCore::testing;
using IPCCore::testing::service::TypedSlowEchoRequest;
using platform::concurrency::Task;
using platform::foundation::Data;
using platform::foundation::UUID;
using platform::progress::Progress;
using platform::testing::LogCapture;

namespace {

using IntProgress = RequestProgressEvent<std::int64_t>;

// The values a progress handler received, in order.
struct Seen {
    std::mutex mutex;
    std::vector<std::int64_t> values;

    // Appends each event's progress value under the mutex, since handlers may run on other
    // threads; the Seen must outlive every subscription that uses this handler.
    std::function<Task<void>(IntProgress)> handler()
    {
        return [this](IntProgress event) -> Task<void> {
            std::lock_guard lock(mutex);
            values.push_back(event.progress);
            co_return;
        };
    }
    // Returns a copy taken under the lock, so the caller can compare it without holding the mutex.
    std::vector<std::int64_t> snapshot()
    {
        std::lock_guard lock(mutex);
        return values;
    }
};

} // namespace

TEST(RequestProgressEvent, TravelsAsItsProgressUnderTheGenericName)
{
    // The generic argument is spelled with the wire name "Swift.Int", which clients subscribe
    // under.
    EXPECT_EQ(
        platform::foundation::qualifiedTypeName<IntProgress>(), "IPCCore.RequestProgressEvent<Swift.Int>");
    EXPECT_EQ(Coders::xpcEncoder().encodeToString(IntProgress { 5 }), R"({"progress":5})");
    EXPECT_EQ(Coders::xpcDecoder().decode<RequestProgressEvent<double>>(R"({"progress":0.5})").progress, 0.5);
    // Decoding requires the "progress" key; an object with any other key is rejected.
    EXPECT_THROW(
        Coders::xpcDecoder().decode<IntProgress>(R"({"value":5})"), platform::foundation::DecodingError);
}

TEST(RequestProgressEvent, NamesItsKeyPathsWithTheTypePrefix)
{
    auto progress = codableKeyPath<IntProgress>("RequestProgressEvent.progress");
    ASSERT_TRUE(progress.has_value());
    EXPECT_EQ(keyPathName<IntProgress>(progress->wrapped()), "RequestProgressEvent.progress");
    EXPECT_TRUE(codableKeyPath<IntProgress>("self").has_value());
    // Key paths are only recognised with the type prefix, or as "self"; a bare field name is
    // rejected.
    EXPECT_FALSE(codableKeyPath<IntProgress>("progress").has_value());
}

TEST(ReportProgress, FailsOutsideAServedRequestNamingTheMissingServer)
{
    // Outside a served request no server is bound, so reporting fails before anything is sent.
    auto error = errorOf(reportProgress(CountingRequest {}, std::int64_t(1)));

    ASSERT_NE(error, nullptr);
    EXPECT_TRUE(isIPCErrorWithType<IPCError::FailToReportProgress>(*error));
    EXPECT_NE(error->localizedDescription().find("can't retrieve current 'server'"), std::string::npos);
}

TEST(ReportProgress, NamesARequestThatDescribesItselfByThatDescription)
{
    // The request's description gives the text's length, nine bytes, never its contents, and the
    // error reuses that description.
    auto error = errorOf(reportProgress(TypedSlowEchoRequest { "zq7secret" }, std::int64_t(1)));

    ASSERT_NE(error, nullptr);
    EXPECT_NE(error->localizedDescription().find("SlowEchoRequest(text: 9 bytes)"), std::string::npos)
        << error->localizedDescription();
    EXPECT_EQ(error->localizedDescription().find("zq7secret"), std::string::npos) << error->localizedDescription();
}

TEST(ReportProgress, FailsForARequestSentWithoutAProgressIdentifier)
{
    auto capture = std::make_shared<LogCapture>();
    auto server = IPCServer::create(IPCServer::ConnectionInfo::local(), ShouldStart::yes,
        { std::make_shared<TestDomain>() }, capture->logger());
    auto client = TestClient::connect(server->endpoint());
    // The subscription exists, but the request carries no progress identifier, so the report fails
    // and no event reaches the client.
    client->updateSubscriptions({ "RequestProgressEvent<Swift.Int>" });

    auto error = errorOf(client->send(CountingRequest {}));

    ASSERT_NE(error, nullptr);
    EXPECT_TRUE(isIPCErrorWithType<IPCError::FailToReportProgress>(*error));
    EXPECT_NE(
        error->localizedDescription().find("can't retrieve current 'progressIdentifier'"), std::string::npos);
    EXPECT_TRUE(client->receivedEvents().empty());
    EXPECT_TRUE(releaseAndWait(client));
    EXPECT_TRUE(releaseAndWait(server));
}

TEST(ReportProgress, ReachesOnlyTheHandlerOfTheRequestersIdentifier)
{
    auto capture = std::make_shared<LogCapture>();
    auto server = IPCServer::create(IPCServer::ConnectionInfo::local(), ShouldStart::yes,
        { std::make_shared<TestDomain>() }, capture->logger());
    auto requester = TestClient::connect(server->endpoint());
    auto bystander = TestClient::connect(server->endpoint());
    auto requestIdentifier = UUID::random();
    Seen requesterSeen;
    Seen otherIdentifierSeen;
    Seen bystanderSeen;
    auto subscribe = [](std::shared_ptr<TestClient> client, UUID identifier, Seen& seen) {
        return platform::concurrency::runBlocking(
            client->addHandler<IntProgress>(std::nullopt, identifier, seen.handler()));
    };
    auto requesterToken = subscribe(requester, requestIdentifier, requesterSeen);
    auto otherToken = subscribe(requester, UUID::random(), otherIdentifierSeen);
    auto bystanderToken = subscribe(bystander, UUID::random(), bystanderSeen);

    // Only the requester's handler subscribed under requestIdentifier receives the values 1, 2, 3.
    // The bystander's connection still receives three events, but no handler of a different
    // identifier runs.
    requester->sendBlocking(CountingRequest { 1, 3 }, std::nullopt, requestIdentifier);

    // Progress is sent in the waiting scenario, so every value has been
    // handled before the request answered.
    EXPECT_EQ(requesterSeen.snapshot(), (std::vector<std::int64_t> { 1, 2, 3 }));
    EXPECT_TRUE(otherIdentifierSeen.snapshot().empty());
    EXPECT_TRUE(bystanderSeen.snapshot().empty());
    EXPECT_EQ(bystander->receivedEvents().size(), 3u);
    // Tokens are dropped before the Seen objects go out of scope, so no handler runs against a
    // destroyed Seen.
    requesterToken.reset();
    otherToken.reset();
    bystanderToken.reset();
    EXPECT_TRUE(releaseAndWait(requester));
    EXPECT_TRUE(releaseAndWait(bystander));
    EXPECT_TRUE(releaseAndWait(server));
}

TEST(ReportFractionalProgress, SetsTheServedRequestsCompletedUnits)
{
    struct Case {
        double fraction;
        std::int64_t expected;
    };
    // Each fraction is multiplied by the 1000 total and truncated: 0.9999 gives 999.9, then 999.
    // Values above 1, and NaN or +infinity, give 1000. Negative values are not clamped: -0.25
    // gives -250, and -infinity gives the int64 minimum.
    const Case cases[] = {
        { 0.5, 500 },
        { 0.9999, 999 },
        { 1.0, 1000 },
        { 2.5, 1000 },
        { std::numeric_limits<double>::quiet_NaN(), 1000 },
        { std::numeric_limits<double>::infinity(), 1000 },
        { -0.25, -250 },
        { -std::numeric_limits<double>::infinity(), std::numeric_limits<std::int64_t>::min() },
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.fraction);
        auto progress = Progress::create(1000);
        // Starting at 123 shows that the reported value replaces the count rather than adding to
        // it.
        progress->setCompletedUnitCount(123);
        currentRequestProgress.withValue(progress, [&] { reportFractionalProgress(testCase.fraction); });
        EXPECT_EQ(progress->completedUnitCount(), testCase.expected);
        EXPECT_EQ(progress->totalUnitCount(), 1000);
    }
}

TEST(ReportFractionalProgress, ChangesNothingOutsideAServedRequest)
{
    // With no progress bound, both forms do nothing and throw nothing.
    EXPECT_NO_THROW(reportFractionalProgress(0.5));
    EXPECT_NO_THROW(reportFractionalProgress(CountingRequest {}, 0.5));
}

TEST(ReportFractionalProgress, ReachesTheClientThroughTheServedRequest)
{
    auto capture = std::make_shared<LogCapture>();
    auto server = IPCServer::create(IPCServer::ConnectionInfo::local(), ShouldStart::yes,
        { std::make_shared<TestDomain>() }, capture->logger());
    auto client = TestClient::connect(server->endpoint());

    // The domain answers with the units completed after reporting 0.25, that is 250 of 1000.
    EXPECT_EQ(client->sendBlocking(FractionRequest { 0.25 }), 250);
    EXPECT_TRUE(releaseAndWait(client));
    EXPECT_TRUE(releaseAndWait(server));
}

TEST(ReportProgress, CompletesTheCompletionFormWithTheFailure)
{
    Signal completed;
    platform::foundation::ErrorPointer error;

    // The callback form delivers the failure as a failed result instead of throwing.
    reportProgress(CountingRequest {}, std::int64_t(1), [&](platform::concurrency::Result<void> result) {
        if (!result.isSuccess())
            error = platform::foundation::Error::from(result.error());
        completed.raise();
    });

    ASSERT_TRUE(completed.wait());
    ASSERT_NE(error, nullptr);
    EXPECT_TRUE(isIPCErrorWithType<IPCError::FailToReportProgress>(*error));
}
