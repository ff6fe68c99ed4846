// entity-test-client: one client process of the replicated app data, for the
// cross-process tests. Connects to the store service, mirrors "AppKey",
// prints "ready", waits until the file GO exists, then writes UPDATES
// tables {INDEX: progress n/UPDATES} through "appsData", one after the other.
// An update that fails is counted, and the writing goes on. Finally it waits
// until its mirror holds FINAL-COUNT changes (or 60 s), prints
// "errors <failed updates>[ <the first error>]" and
// "done <changes> <digest of every change, in order> <final table>", and
// stays connected until GO is gone (or 120 s): the other writers' last
// events still come to it until they too are done.
//
// usage: entity-test-client SERVICE INDEX UPDATES GO FINAL-COUNT

#include "contracts/app-management/AppDistributedEntity.h"
#include "contracts/app-management/ApplicationManagementDomainDescriptor.h"

#include "distributed-entities/DistributedEntitiesRequestDomainDescriptor.h"
#include "distributed-entities/DistributedEntityRepository.h"

#include "IPCCore/connection/client/IPCClient.h"
#include "IPCCore/model/values/Coders.h"

#include "logging/Logger.h"
#include "platform/concurrency/BlockingBridge.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

using namespace ApplicationManagementInterface;

namespace {

int run(int argc, char** argv)
{
    if (argc != 6) {
        std::cerr << "usage: entity-test-client SERVICE INDEX UPDATES GO FINAL-COUNT\n";
        return 2;
    }
    std::string service = argv[1];
    std::int64_t index = std::stoll(argv[2]);
    int updates = std::stoi(argv[3]);
    std::filesystem::path go = argv[4];
    std::size_t finalCount = std::stoul(argv[5]);

    auto logger = Tracewell::Logger::create("entity-test-client", {});
    auto client = IPCCore::IPCClient::create(service, IPCCore::ShouldStart::yes, logger,
        { IPCCore::AnyRequestDomainDescriptor::of<IPCDistributed::DistributedEntitiesRequestDomainDescriptor>(),
            IPCCore::AnyRequestDomainDescriptor::of<ApplicationManagementDomainDescriptor>() });
    client->setConfiguration({ .requestTimeout = 60.0, .connectionTimeout = 60.0 });
    auto apps = platform::concurrency::runBlocking(IPCDistributed::distributedReference<AppKey>(client));

    std::mutex mutex;
    std::size_t changes = 0;
    std::uint64_t digest = 14695981039346656037ull;
    platform::concurrency::runBlocking(apps->onEntityChange([&](const AppDistributedEntity& entity) {
        auto text = IPCCore::Coders::xpcEncoder().encodeToString(entity);
        std::lock_guard lock(mutex);
        ++changes;
        for (char byte : text)
            digest = (digest ^ static_cast<unsigned char>(byte)) * 1099511628211ull;
    }));
    std::cout << "ready" << std::endl;
    auto goDeadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!std::filesystem::exists(go)) {
        if (std::chrono::steady_clock::now() > goDeadline)
            return 1;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }

    int failures = 0;
    std::string firstFailure;
    for (int update = 1; update <= updates; ++update) {
        AppsData data;
        data.appsInfo[index] = ProgressInfo { double(update) / updates, InstallableApplicationState::installing, std::nullopt };
        try {
            platform::concurrency::runBlocking(apps->update(AppDistributedEntity::appsDataPath(), data));
        } catch (const std::exception& error) {
            if (failures++ == 0)
                firstFailure = " update " + std::to_string(update) + ": " + error.what();
        }
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
        {
            std::lock_guard lock(mutex);
            if (changes >= finalCount)
                break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    auto final = platform::concurrency::runBlocking(apps->entity());
    {
        std::lock_guard lock(mutex);
        std::cout << "errors " << failures << firstFailure << "\n"
                  << "done " << changes << " " << digest << " " << IPCCore::Coders::xpcEncoder().encodeToString(final)
                  << std::endl;
    }
    auto releaseDeadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (std::filesystem::exists(go) && std::chrono::steady_clock::now() < releaseDeadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    // A failure outside the updates (no connection, no mirror) is reported
    // where the test's output shows it, instead of ending the process.
    try {
        return run(argc, argv);
    } catch (const std::exception& error) {
        std::cerr << "entity-test-client: " << error.what() << std::endl;
        return 1;
    }
}
