// The store service's app management in process: fetching from the
// catalogue, and installations as the app-data entity shows them.

#include "tools/store-service/ApplicationManagementDomain.h"

#include "contracts/app-management/AppDistributedEntity.h"
#include "contracts/app-management/ApplicationManagementRequests.h"

#include "distributed-entities/DistributedEntitiesRequestDomain.h"
#include "distributed-entities/DistributedEntitiesRequestDomainDescriptor.h"
#include "distributed-entities/DistributedEntityRepository.h"

#include "IPCCore/connection/server/IPCServer.h"
#include "IPCCore/connection/tests/support/GenerousConfiguration.h"
#include "IPCCore/connection/tests/support/Running.h"
#include "IPCCore/connection/tests/support/Waiting.h"

#include "platform/concurrency/BlockingBridge.h"

#include <gtest/gtest.h>

using namespace ApplicationManagementInterface;
using IPCCore::testing::errorOf;
using IPCCore::testing::waitUntil;
using platform::concurrency::runBlocking;
using StoreService::ApplicationManagementDomain;

namespace {

class ApplicationManagementDomainTest : public ::testing::Test {
protected:
    std::optional<ProgressInfo> progress(std::int64_t appID)
    {
        auto entity = runBlocking(apps->entity());
        auto found = entity.appsData.appsInfo.find(appID);
        if (found == entity.appsData.appsInfo.end())
            return std::nullopt;
        return found->second;
    }

    std::shared_ptr<const StoreService::Catalogue> catalogue = StoreService::Catalogue::loadFile(STORE_SERVICE_SAMPLE_CATALOGUE);
    std::int64_t firstID = catalogue->entries().front().appID;
    std::shared_ptr<IPCDistributed::DistributedEntitiesRequestDomain> entities
        = std::make_shared<IPCDistributed::DistributedEntitiesRequestDomain>();
    // Steps far apart: an installation stays at 0 for the whole test.
    std::shared_ptr<ApplicationManagementDomain> management = ApplicationManagementDomain::create(
        catalogue, [](std::int64_t appID) { return "http://127.0.0.1:1/icons/" + std::to_string(appID) + ".png"; }, entities,
        { .stepInterval = std::chrono::seconds(2), .progressStep = 0.5 }, Tracewell::Logger::create("app-management-tests", {}));
    std::shared_ptr<IPCCore::IPCServer> server = IPCCore::IPCServer::create(IPCCore::IPCServer::ConnectionInfo::local(),
        IPCCore::ShouldStart::yes, { entities, management }, Tracewell::Logger::create("server", {}));
    std::shared_ptr<IPCCore::IPCClient> client = [this] {
        auto made = IPCCore::IPCClient::create(IPCCore::IPCClient::ConnectionInfo::localServer(server), IPCCore::ShouldStart::yes,
            Tracewell::Logger::create("client", {}),
            { IPCCore::AnyRequestDomainDescriptor::of<IPCDistributed::DistributedEntitiesRequestDomainDescriptor>(),
                IPCCore::AnyRequestDomainDescriptor::of<ApplicationManagementDomainDescriptor>() });
        made->setConfiguration(IPCCore::testing::kGenerousConfiguration);
        return made;
    }();
    std::shared_ptr<IPCDistributed::DistributedReference<AppDistributedEntity>> apps
        = runBlocking(IPCDistributed::distributedReference<AppKey>(client));
};

TEST_F(ApplicationManagementDomainTest, FetchesFromTheCatalogueAndRefusesUnknownApplications)
{
    auto app = runBlocking(performFetchAppRequest(client, firstID));
    EXPECT_EQ(app.appID, firstID);
    EXPECT_EQ(app.appName, catalogue->entries().front().name);
    EXPECT_EQ(app.iconURL.absoluteString(), "http://127.0.0.1:1/icons/" + std::to_string(firstID) + ".png");

    std::int64_t unknown = firstID + 1;
    while (catalogue->entry(unknown))
        ++unknown;
    for (auto error : { errorOf(performFetchAppRequest(client, unknown)), errorOf(performInstallApplicationRequest(client, unknown)),
             errorOf(performStopInstallVendorAppRequest(client, unknown)) }) {
        ASSERT_NE(error, nullptr);
        EXPECT_EQ(error->domain(), ApplicationManagementDomain::kErrorDomain);
        EXPECT_EQ(error->code(), ApplicationManagementDomain::kUnknownApplicationCode);
    }
    EXPECT_FALSE(progress(unknown));
}

TEST_F(ApplicationManagementDomainTest, LaunchingInstallsAndStoppingReturnsToNotInstalled)
{
    runBlocking(performLaunchVendorAppRequest(client, firstID));
    ASSERT_TRUE(waitUntil([&] { return progress(firstID) == ProgressInfo { 0.0, InstallableApplicationState::installing, std::nullopt }; }));
    runBlocking(performStopInstallVendorAppRequest(client, firstID));
    EXPECT_TRUE(waitUntil([&] { return progress(firstID) == ProgressInfo { 0.0, InstallableApplicationState::notInstalled, std::nullopt }; }));
}

} // namespace
