/*
 * Tests the connectivity domain that a started local IPCServer registers, with a TestClient
 * connected in each case and the server's log captured. Handshakes listing only served domain
 * names are accepted and logged; others fail as IncompatibleClient naming what is not served.
 * Other request types, a handshake missing its names, and a domain with no server each fail with
 * their own error.
 */
#include "IPCCore/connection/server/ConnectivityRequestDomain.h"
#include "IPCCore/connection/requests/HandshakeRequest.h"
#include "IPCCore/connection/server/IPCServer.h"
#include "IPCCore/connection/tests/support/Running.h"
#include "IPCCore/connection/server/tests/support/TestClient.h"
#include "IPCCore/connection/tests/support/TestDomain.h"
#include "IPCCore/connection/tests/support/Waiting.h"
#include "IPCCore/model/errors/IPCErrorKinds.h"

#include "platform/foundation/DecodingError.h"
#include "platform/testing/LogCapture.h"

#include <gtest/gtest.h>

using namespace IPCCore;
using namespace IPCCore::testing;
using platform::concurrency::TaskPriority;
using platform::foundation::Data;
using platform::testing::LogCapture;
using Tracewell::LogLevel;

namespace {

class ConnectivityRequestDomainTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The server's logger comes from the capture, named "test", so the log lines below can be
        // counted and their system checked.
        server = IPCServer::create(IPCServer::ConnectionInfo::local(), ShouldStart::yes,
            { std::make_shared<TestDomain>() }, capture->logger("test"));
        client = TestClient::connect(server->endpoint());
    }

    void TearDown() override
    {
        // The client is released before the server it is connected to.
        EXPECT_TRUE(releaseAndWait(client));
        EXPECT_TRUE(releaseAndWait(server));
    }

    std::shared_ptr<ConnectivityRequestDomain> domain() const
    {
        // The static cast holds only because the domain registered under this name is a
        // ConnectivityRequestDomain.
        return std::static_pointer_cast<ConnectivityRequestDomain>(
            server->registeredRequestDomains().at("ConnectivityRequestDomain"));
    }

    std::shared_ptr<LogCapture> capture = std::make_shared<LogCapture>();
    std::shared_ptr<IPCServer> server;
    std::shared_ptr<TestClient> client;
};

HandshakeRequest handshake(std::set<std::string> names)
{
    return HandshakeRequest { ClientInfo { std::move(names) } };
}

} // namespace

TEST_F(ConnectivityRequestDomainTest, AcceptsClientsWhoseDomainsTheServerAllServes)
{
    // The empty set passes too, and TestDomain counts as served because the server was created
    // with it.
    const std::set<std::string> compatible[] = {
        {},
        { "ConnectivityRequestDomain", "EventsRequestDomain" },
        { "ConnectivityRequestDomain", "EventsRequestDomain", "TestDomain" },
    };
    for (const auto& names : compatible)
        EXPECT_EQ(client->sendBlocking(handshake(names), TaskPriority::high), None::none);

    // One "new client connected." per accepted handshake; the second count also checks that each
    // line comes from the connectivity domain's own log system.
    EXPECT_EQ(capture->count(LogLevel::valuableInfo, "new client connected."), 3u);
    EXPECT_EQ(capture->countWhere([](const auto& line) {
        return line.system == "test.xpc-server.connectivity-request-domain"
            && line.message == "new client connected.";
    }),
        3u);
}

TEST_F(ConnectivityRequestDomainTest, RejectsAClientListingDomainsTheServerDoesNotServe)
{
    struct Case {
        std::set<std::string> names;
        // Which order the unserved names take in the message is not fixed here, so any one listed
        // message passes.
        std::vector<std::string> messages; // any one of them
    };
    const Case cases[] = {
        { { "EventsRequestDomain", "SearchExtensionDomain" },
            { "Incompatible client: [SearchExtensionDomain.self] should be registered on client "
              "initialization" } },
        { { "A", "B" },
            { "Incompatible client: [A.self, B.self] should be registered on client initialization",
                "Incompatible client: [B.self, A.self] should be registered on client initialization" } },
        { { "testdomain" },
            { "Incompatible client: [testdomain.self] should be registered on client initialization" } },
    };
    for (const auto& testCase : cases) {
        auto error = errorOf(client->send(handshake(testCase.names)));
        ASSERT_NE(error, nullptr);
        EXPECT_TRUE(isIPCErrorWithType<IPCError::IncompatibleClient>(*error));
        EXPECT_NE(
            std::find(testCase.messages.begin(), testCase.messages.end(), error->localizedDescription()),
            testCase.messages.end())
            << error->localizedDescription();
    }
    // No rejected handshake logs a connection.
    EXPECT_EQ(capture->count(LogLevel::valuableInfo, "new client connected."), 0u);
}

TEST_F(ConnectivityRequestDomainTest, ServesNoOtherRequestType)
{
    for (std::string type : { "handshakeRequest", "GetSubscribersCountRequest" }) {
        // The payload is a valid handshake whose type alone is replaced, so the type is what the
        // domain refuses; the error text must name it.
        auto payload = RequestPayload::make(handshake({}));
        payload.type = type;
        auto error = errorOf(domain()->perform(payload));
        ASSERT_NE(error, nullptr);
        EXPECT_TRUE(isIPCErrorWithType<IPCError::UnknownRequestType>(*error));
        EXPECT_NE(error->localizedDescription().find(type), std::string::npos);
    }
}

TEST_F(ConnectivityRequestDomainTest, FailsToDecodeAHandshakeWithoutItsDomainNames)
{
    auto payload = RequestPayload::make(handshake({}));
    // clientInfo is present but empty, so decoding fails on the missing names key with keyNotFound
    // rather than on clientInfo itself.
    payload.data = Coders::xpcEncoder().encode(
        std::map<std::string, std::map<std::string, int>> { { "clientInfo", {} } });

    auto error = errorOf(domain()->perform(payload));

    auto decoding = std::dynamic_pointer_cast<const platform::foundation::DecodingError>(error);
    ASSERT_NE(decoding, nullptr);
    EXPECT_EQ(decoding->kind(), platform::foundation::DecodingError::Kind::keyNotFound);
    EXPECT_EQ(capture->count(LogLevel::valuableInfo, "new client connected."), 0u);
}

TEST(ConnectivityRequestDomain, FailsWithAnIPCErrorWithoutAServer)
{
    // Made alone, the domain has no server to reach, which it reports as FailToLookup.
    ConnectivityRequestDomain domain;
    auto error = errorOf(domain.perform(RequestPayload::make(handshake({}))));

    ASSERT_NE(error, nullptr);
    EXPECT_TRUE(isIPCErrorWithType<IPCError::FailToLookup>(*error));
}
