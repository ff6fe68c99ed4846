#pragma once
// ApplicationManagementDomain: the store service's side of
// "ApplicationManagementDomain". Fetches an application from the catalogue,
// and simulates installations (nothing is installed): an installation moves
// its application's progress from 0 to 1 in steps on a timer, through the
// app-data entity, whose changes every client mirrors.
//
// - `FetchAppRequest`: the catalogue's application, as a search returns it;
//   an application ID the catalogue lacks fails with `kErrorDomain`,
//   `kUnknownApplicationCode`.
// - `InstallApplicationRequest`: an application neither installing nor ready
//   starts installing at 0; each step adds `progressStep` until 1, where it
//   is ready with an app instance ("file:///opt/brivel-store/apps/<ID>").
// - `LaunchVendorAppRequest`: installs an application that is not installed;
//   launches nothing.
// - `StopInstallVendorAppRequest`: an installing application goes back to not
//   installed at 0.
// The three answer `None` once the change is in the table, before it is
// published; unknown IDs fail like the fetch.
//
// The whole table is written to the entity ("appsData") by one publisher at
// a time, always the latest table, so every client sees each application's
// progress rise in order. It goes through `entities`, which broadcasts it.
//
// Threads: requests run in the server's tasks; the table is guarded by a
// mutex; one timer task runs while an installation is in progress.

#include "tools/store-service/Catalogue.h"

#include "contracts/app-management/ApplicationManagementDomainDescriptor.h"
#include "contracts/app-management/ProgressInfo.h"

#include "distributed-entities/DistributedEntitiesRequestDomain.h"

#include "IPCCore/connection/requests/RequestDomain.h"
#include "logging/Logger.h"

#include "platform/concurrency/Task.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace StoreService {

class ApplicationManagementDomain final
    : public IPCCore::RequestDomainBase<ApplicationManagementDomain,
          ApplicationManagementInterface::ApplicationManagementDomainDescriptor>,
      public std::enable_shared_from_this<ApplicationManagementDomain> {
public:
    static constexpr std::string_view typeName = "StoreService.ApplicationManagementDomain";
    static constexpr std::string_view kErrorDomain = "com.brivel.store-service";
    static constexpr std::int64_t kUnknownApplicationCode = 2;

    struct Options {
        std::chrono::milliseconds stepInterval { 100 };
        double progressStep = 0.1;
    };
    using IconURL = std::function<std::string(std::int64_t appID)>;

    static std::shared_ptr<ApplicationManagementDomain> create(std::shared_ptr<const Catalogue> catalogue,
        IconURL iconURL, std::shared_ptr<IPCDistributed::DistributedEntitiesRequestDomain> entities, Options options,
        std::shared_ptr<Tracewell::Logger> logger);

    static void registerTypes();
    platform::concurrency::Task<platform::foundation::Data> perform(IPCCore::RequestPayload payload) override;

private:
    ApplicationManagementDomain(std::shared_ptr<const Catalogue> catalogue, IconURL iconURL,
        std::shared_ptr<IPCDistributed::DistributedEntitiesRequestDomain> entities, Options options,
        std::shared_ptr<Tracewell::Logger> logger);

    const CatalogueEntry& entry(std::int64_t appID) const;
    void install(std::int64_t appID);
    void stop(std::int64_t appID);
    // Marks the table changed and starts the publisher unless it runs.
    void publishLocked();
    platform::concurrency::Task<void> publishChanges();
    platform::concurrency::Task<void> advanceInstallations();

    const std::shared_ptr<const Catalogue> m_catalogue;
    const IconURL m_iconURL;
    const std::shared_ptr<IPCDistributed::DistributedEntitiesRequestDomain> m_entities;
    const Options m_options;
    const std::shared_ptr<Tracewell::Logger> m_logger;

    std::mutex m_mutex;
    std::map<std::int64_t, ApplicationManagementInterface::ProgressInfo> m_progress; // guarded by m_mutex
    bool m_hasUnpublishedChanges = false; // guarded by m_mutex
    bool m_isPublishing = false; // guarded by m_mutex
    bool m_isAdvancing = false; // guarded by m_mutex
};

} // namespace StoreService
