#pragma once

// The serving side's interfaces of application management. Nothing in this
// system implements or calls them; a serving program may.
//
// ApplicationServiceProtocol: looks an application up in the catalogue.
// ApplicationDownloaderServiceProtocol: installs, launches and stops
// installations, and says where an installation stands.
// AppsManagementService: what a store's app-management domain serves.

#include "contracts/app-management/Application.h"
#include "contracts/app-management/ProgressInfo.h"

#include "platform/concurrency/Task.h"

#include <cstdint>
#include <optional>

namespace ApplicationManagementInterface {

class ApplicationServiceProtocol {
public:
    virtual ~ApplicationServiceProtocol() = default;
    virtual platform::concurrency::Task<Application> application(std::int64_t appID) = 0;
};

class ApplicationDownloaderServiceProtocol {
public:
    virtual ~ApplicationDownloaderServiceProtocol() = default;
    virtual platform::concurrency::Task<void> install(Application application) = 0;
    virtual platform::concurrency::Task<void> launch(std::int64_t appID) = 0;
    virtual platform::concurrency::Task<void> stopInstallation(std::int64_t appID) = 0;
    virtual std::optional<ProgressInfo> progress(std::int64_t appID) const = 0;
    virtual platform::concurrency::Task<void> uninstall(std::int64_t appID) = 0;
};

class AppsManagementService {
public:
    virtual ~AppsManagementService() = default;
    virtual platform::concurrency::Task<Application> fetchApp(std::int64_t appID) = 0;
    virtual platform::concurrency::Task<void> installApplication(std::int64_t appID) = 0;
    virtual platform::concurrency::Task<void> launchVendorApp(std::int64_t appID) = 0;
    virtual platform::concurrency::Task<void> stopInstallVendorApp(std::int64_t appID) = 0;
};

} // namespace ApplicationManagementInterface
