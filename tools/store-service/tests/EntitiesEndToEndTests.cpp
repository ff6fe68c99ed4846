// The replicated app data across processes: the store service, client
// processes writing concurrently, a watching client, the service killed and
// started again.

#include "tools/store-service/Catalogue.h"
#include "tools/store-service/tests/support/StoreServiceProcess.h"

#include "contracts/app-management/AppDistributedEntity.h"
#include "contracts/app-management/ApplicationManagementDomainDescriptor.h"
#include "contracts/app-management/ApplicationManagementRequests.h"

#include "distributed-entities/DistributedEntitiesRequestDomainDescriptor.h"
#include "distributed-entities/DistributedEntityRepository.h"

#include "IPCCore/connection/client/IPCClient.h"
#include "IPCCore/model/values/Coders.h"

#include "platform/concurrency/BlockingBridge.h"
#include "platform/testing/ChildProcess.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <thread>

using namespace ApplicationManagementInterface;
using platform::concurrency::runBlocking;
using platform::testing::ChildProcess;
using StoreService::testing::StoreServiceProcess;

namespace {

std::shared_ptr<IPCCore::IPCClient> makeClient(const std::string& service)
{
    auto client = IPCCore::IPCClient::create(service, IPCCore::ShouldStart::yes, Tracewell::Logger::create("entities-e2e", {}),
        { IPCCore::AnyRequestDomainDescriptor::of<IPCDistributed::DistributedEntitiesRequestDomainDescriptor>(),
            IPCCore::AnyRequestDomainDescriptor::of<ApplicationManagementDomainDescriptor>() });
    client->setConfiguration({ .requestTimeout = 60.0, .connectionTimeout = 60.0 });
    return client;
}

// One entity-test-client process, read line by line, and waited for when
// released; what it says on standard error goes to the test's.
class ClientProcess {
public:
    explicit ClientProcess(std::vector<std::string> arguments)
        : m_process(ChildProcess::start(std::move(arguments)))
    {
    }
    ~ClientProcess()
    {
        m_process->wait();
        std::cerr << m_process->errorOutput();
    }
    // The next line that starts with `prefix` (the library's log lines
    // come in between); empty when the output ends first.
    std::string line(std::string_view prefix)
    {
        // As long as the test may take: a client's thousands of updates are
        // slow in a sanitizer build on a loaded machine.
        while (auto text = m_process->readLine(std::chrono::minutes(4))) {
            if (text->starts_with(prefix))
                return *text;
        }
        return {};
    }

private:
    std::unique_ptr<ChildProcess> m_process;
};

// Three processes write 1,000 tables each, concurrently: every client sees
// every change, in one order, and ends on the service's value.
TEST(EntitiesAcrossProcesses, ThreeWritersSeeOneOrderAndEndOnTheServicesValue)
{
    constexpr int kClients = 3;
    constexpr int kUpdates = 1000;
    StoreServiceProcess service(STORE_SERVICE_PATH, StoreServiceProcess::uniqueServiceName("entities-writers"));
    ASSERT_TRUE(service.start()) << service.output();
    auto go = std::filesystem::temp_directory_path() / ("entities-go-" + service.serviceName());
    std::filesystem::remove(go);

    std::vector<std::unique_ptr<ClientProcess>> clients;
    // Gone before the clients are waited for: a client stays until then.
    struct Release {
        std::filesystem::path file;
        ~Release() { std::filesystem::remove(file); }
    } release { go };
    for (int index = 0; index < kClients; ++index) {
        clients.push_back(std::make_unique<ClientProcess>(std::vector<std::string> { ENTITY_TEST_CLIENT_PATH,
            service.serviceName(), std::to_string(index), std::to_string(kUpdates), go.string(),
            std::to_string(kClients * kUpdates) }));
    }
    bool allReady = true;
    for (auto& client : clients)
        allReady = allReady && client->line("ready") == "ready";
    // Written also when a client failed, so that the others end.
    std::ofstream(go).put('\n');
    ASSERT_TRUE(allReady);

    // Each client stays connected until every one is done: the last events
    // of the others still reach it, and every update is answered.
    std::vector<std::string> errors;
    std::vector<std::string> results;
    for (auto& client : clients) {
        errors.push_back(client->line("errors "));
        results.push_back(client->line("done "));
    }
    std::filesystem::remove(go);

    auto reader = makeClient(service.serviceName());
    auto served = runBlocking(IPCDistributed::distributedReference<AppKey>(reader));
    auto servedText = IPCCore::Coders::xpcEncoder().encodeToString(runBlocking(served->entity()));
    for (int index = 0; index < kClients; ++index) {
        SCOPED_TRACE(index);
        EXPECT_EQ(errors[index], "errors 0");
        ASSERT_EQ(results[index].rfind("done " + std::to_string(kClients * kUpdates) + " ", 0), 0u) << results[index];
        EXPECT_EQ(results[index], results[0]) << "the same changes in the same order";
        EXPECT_EQ(results[index].substr(results[index].rfind(' ') + 1), servedText);
    }
}

// A watching client sees an installation's progress rise from 0 to 1, in
// order, ending ready with an app instance.
TEST(EntitiesAcrossProcesses, AnInstallationsProgressReachesAWatchingClientInOrder)
{
    StoreServiceProcess service(STORE_SERVICE_PATH, StoreServiceProcess::uniqueServiceName("entities-install"),
        { "--install-step-ms", "20" });
    ASSERT_TRUE(service.start()) << service.output();
    auto client = makeClient(service.serviceName());
    auto apps = runBlocking(IPCDistributed::distributedReference<AppKey>(client));
    std::mutex mutex;
    std::vector<ProgressInfo> seen;
    auto firstID = StoreService::Catalogue::loadFile(STORE_SERVICE_SAMPLE_CATALOGUE)->entries().front().appID;
    auto app = runBlocking(performFetchAppRequest(client, firstID));
    runBlocking(apps->onEntityChange([&, appID = app.appID](const AppDistributedEntity& entity) {
        auto found = entity.appsData.appsInfo.find(appID);
        if (found == entity.appsData.appsInfo.end())
            return;
        std::lock_guard lock(mutex);
        if (seen.empty() || !(seen.back() == found->second))
            seen.push_back(found->second);
    }));
    runBlocking(performInstallApplicationRequest(client, app.appID));

    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        {
            std::lock_guard lock(mutex);
            if (!seen.empty() && seen.back().state == InstallableApplicationState::ready)
                break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::lock_guard lock(mutex);
    ASSERT_GE(seen.size(), 2u);
    EXPECT_EQ(seen.front().progressValue, 0.0);
    EXPECT_EQ(seen.front().state, InstallableApplicationState::installing);
    for (std::size_t index = 1; index < seen.size(); ++index)
        EXPECT_LT(seen[index - 1].progressValue, seen[index].progressValue) << "step " << index;
    EXPECT_EQ(seen.back().progressValue, 1.0);
    EXPECT_EQ(seen.back().state, InstallableApplicationState::ready);
    ASSERT_TRUE(seen.back().appInstance);
    EXPECT_EQ(seen.back().appInstance->appID, app.appID);
}

// The service killed while a client writes, then started again: the
// client's mirror converges on the new service's value after reconnecting.
TEST(EntitiesAcrossProcesses, MirrorsConvergeAfterTheServiceIsKilledAndStartedAgain)
{
    StoreServiceProcess service(STORE_SERVICE_PATH, StoreServiceProcess::uniqueServiceName("entities-restart"));
    ASSERT_TRUE(service.start()) << service.output();
    auto writer = makeClient(service.serviceName());
    auto watcher = makeClient(service.serviceName());
    writer->setConfiguration({ .requestTimeout = 5.0, .connectionTimeout = 30.0 });
    auto written = runBlocking(IPCDistributed::distributedReference<AppKey>(writer));
    auto watched = runBlocking(IPCDistributed::distributedReference<AppKey>(watcher));
    auto firstConnection = writer->currentConnectionGeneration();

    std::atomic<bool> stop { false };
    std::thread writing([&] {
        for (int update = 1; !stop; ++update) {
            AppsData data;
            data.appsInfo[1] = ProgressInfo { double(update), InstallableApplicationState::installing, std::nullopt };
            // The update in flight when the service dies fails; one made
            // after the client saw it go waits for the new service.
            try {
                runBlocking(written->update(AppDistributedEntity::appsDataPath(), data));
            } catch (const std::exception&) {
            }
        }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    service.kill();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ASSERT_TRUE(service.start()) << service.output();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    stop = true;
    writing.join();

    auto reader = makeClient(service.serviceName());
    auto reading = runBlocking(IPCDistributed::distributedReference<AppKey>(reader));
    auto expected = IPCCore::Coders::xpcEncoder().encodeToString(runBlocking(reading->entity()));
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    auto text = [](const auto& reference) { return IPCCore::Coders::xpcEncoder().encodeToString(runBlocking(reference->entity())); };
    while (std::chrono::steady_clock::now() < deadline && (text(watched) != expected || text(written) != expected))
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(text(watched), expected);
    EXPECT_EQ(text(written), expected);
    EXPECT_GT(writer->currentConnectionGeneration(), firstConnection) << "the writer connected to the new service";
}

} // namespace
