// The app-management requests as they travel, and their convenience
// operations' replies.

#include "contracts/app-management/ApplicationManagementRequests.h"

#include "IPCCore/connection/requests/AnyIPCRequest.h"
#include "IPCCore/connection/requests/RequestPayload.h"

#include "platform/concurrency/BlockingBridge.h"

#include <boost/json/parse.hpp>
#include <gtest/gtest.h>

using namespace ApplicationManagementInterface;
using IPCCore::RequestPayload;
using platform::concurrency::runBlocking;
using platform::concurrency::Task;
using platform::foundation::Data;

namespace {

// Answers every request with `reply` and keeps the envelopes it was given.
class ScriptedClient final : public IPCCore::IPCClientProtocol {
public:
    std::string reply = "false";
    std::vector<RequestPayload> envelopes;

    IPCCore::IPCClientConfiguration configuration() const override { return {}; }
    void setConfiguration(IPCCore::IPCClientConfiguration) override { }
    Task<Data> performRequest(IPCCore::AnyIPCRequest request, std::optional<double> timeout,
        std::optional<platform::concurrency::TaskPriority> priority) override
    {
        EXPECT_FALSE(timeout.has_value());
        EXPECT_FALSE(priority.has_value());
        envelopes.push_back(RequestPayload::decode(RequestPayload::make(request, priority).encode()));
        co_return Data(reply.begin(), reply.end());
    }
    Task<IPCCore::SubscriptionToken> addEventHandler(IPCCore::AnyEventHandler) override { co_return nullptr; }
};

TEST(ApplicationManagementRequests, TravelAsTheirAppIDInTheAppManagementDomain)
{
    auto client = std::make_shared<ScriptedClient>();
    struct Case {
        const char* type;
        std::function<Task<void>()> perform;
    };
    const std::vector<Case> cases {
        { "InstallApplicationRequest", [client] { return performInstallApplicationRequest(client, 7); } },
        { "LaunchVendorAppRequest", [client] { return performLaunchVendorAppRequest(client, 7); } },
        { "StopInstallVendorAppRequest", [client] { return performStopInstallVendorAppRequest(client, 7); } },
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.type);
        // Any well-formed JSON reply counts as success for these.
        for (const char* reply : { "false", "{}", "[1,2]" }) {
            client->reply = reply;
            EXPECT_NO_THROW(runBlocking(testCase.perform()));
        }
        const auto& envelope = client->envelopes.back();
        EXPECT_EQ(envelope.domain, "ApplicationManagementDomain");
        EXPECT_EQ(envelope.type, testCase.type);
        auto body = boost::json::parse(std::string_view(reinterpret_cast<const char*>(envelope.data.data()), envelope.data.size()));
        EXPECT_EQ(body, (boost::json::object { { "appID", 7 } }));
    }
}

TEST(ApplicationManagementRequests, FetchDecodesOneApplicationAndFailsOnAnIncompleteOne)
{
    auto client = std::make_shared<ScriptedClient>();
    client->reply = R"({"appID":42,"appName":"Maps","ctaDescription":"Find places","iconURL":"http://127.0.0.1:1/42.png",)"
                    R"("appPlatform":{"desktop":{}},"availablePlatforms":[],"navigationID":4})";
    auto app = runBlocking(performFetchAppRequest(client, 42));
    EXPECT_EQ(app.appID, 42);
    EXPECT_EQ(app.appName, "Maps");
    EXPECT_EQ(client->envelopes.back().type, "FetchAppRequest");

    client->reply = R"({"appID":42,"appName":"Maps"})";
    EXPECT_THROW(runBlocking(performFetchAppRequest(client, 42)), platform::foundation::Error);
}

} // namespace
