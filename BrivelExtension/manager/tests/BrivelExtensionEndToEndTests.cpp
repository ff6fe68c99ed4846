// The program's main road end to end: a scripted Chrome in the in-memory
// desktop, the real manager with its observer and throttle, and the program's
// IPC client searching the development store service in another process.

#include "BrivelExtension/manager/BrivelExtensionManager.h"

#include "BrivelExtension/services/SharedIPCClient.h"
#include "BrivelExtension/tests/ManagerFixture.h"

#include "contracts/search-extension/SearchApplicationsRequest.h"
#include "tools/store-service/tests/support/StoreServiceProcess.h"

#include "IPCCore/connection/tests/support/Waiting.h"
#include "platform/concurrency/BlockingBridge.h"

#include <gtest/gtest.h>

using namespace BrivelExtension;
using namespace std::chrono_literals;
using StoreService::testing::StoreServiceProcess;

namespace {

class BrivelExtensionEndToEndTest : public BrivelExtension::testing::ManagerFixture {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(service.start()) << service.output();
        client = makeSharedIPCClient(service.serviceName());
        workspaceDesktop->setScreens({ { .frame = { { 0, 0 }, { 1600, 1000 } }, .visibleFrame = { { 0, 25 }, { 1600, 975 } } } });
    }
    void TearDown() override
    {
        manager.reset();
        EXPECT_TRUE(IPCCore::testing::releaseAndWait(client));
    }

    std::vector<std::int64_t> serviceRows(const std::string& query)
    {
        auto applications = platform::concurrency::runBlocking(
            SearchExtensionInterface::performSearchApplicationsRequest(client, query));
        std::vector<std::int64_t> ids;
        for (const auto& application : applications)
            ids.push_back(application.appID);
        return ids;
    }

    StoreServiceProcess service { STORE_SERVICE_PATH, StoreServiceProcess::uniqueServiceName("manager-e2e") };
    std::shared_ptr<IPCCore::IPCClient> client;
};

} // namespace

TEST_F(BrivelExtensionEndToEndTest, TypingPhotoInChromeShowsTheServicesRowsBesideTheOmnibox)
{
    auto omnibox = addChrome(42);
    startManager([client = client](std::string query) {
        return SearchExtensionInterface::performSearchApplicationsRequest(client, std::move(query));
    });
    workspaceDesktop->activate(42);
    queue.runUntilIdle();

    // One key every 100 ms: the throttle passes the empty field at once, "ph"
    // at 300 ms and "photo" at 600 ms.
    std::string typed;
    for (char key : std::string("photo")) {
        queue.advance(100ms);
        typed += key;
        accessibilityDesktop->setValue(omnibox, typed);
        queue.runUntilIdle();
    }
    queue.advance(100ms);
    ASSERT_TRUE(pumpUntilActions(5)) << ::testing::PrintToString(actions);

    auto rows = serviceRows("photo");
    ASSERT_FALSE(rows.empty());
    std::string shown = "show photo [";
    for (std::size_t index = 0; index < rows.size(); ++index)
        shown += (index ? " " : "") + std::to_string(rows[index]);
    shown += "] chrome";
    EXPECT_EQ(actions,
        (std::vector<std::string> {
            "hide", "position chrome (100,50,1000,700) (200,80,600,30)", "hide", "hide", shown }));

    // Where the panel goes for that position: beside the omnibox, 20 points
    // inside the window's right edge, its top 14 points above the field's.
    auto profile = manager->currentTrackedApplication();
    ASSERT_TRUE(profile);
    auto frame = profile->extensionFrameCalculator()({ { 100, 50 }, { 1000, 700 } }, { { 200, 80 }, { 600, 30 } },
        { { 0, 0 }, { 320, 400 } });
    EXPECT_EQ(frame, (CGRect { { 760, 534 }, { 320, 400 } }));
}
