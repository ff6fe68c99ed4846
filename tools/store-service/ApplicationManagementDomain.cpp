/*
 * Serves the application-management requests: a fetch answers from the catalogue, while install,
 * launch and stop edit an in-memory progress table keyed by app ID. Under m_mutex, install and
 * stop change the table and call publishLocked; install also starts an advanceInstallations task,
 * which after each stepInterval raises every installing entry by progressStep and ends once none
 * is still installing. publishLocked sets a dirty flag and starts a publishChanges task, which
 * copies the whole table and sends it through the entities domain until no change is pending. The
 * flags m_isAdvancing and m_isPublishing, read and set under the mutex, keep at most one of each
 * task running.
 */
#include "tools/store-service/ApplicationManagementDomain.h"

#include "contracts/app-management/AppDistributedEntity.h"
#include "contracts/app-management/ApplicationManagementRequests.h"
#include "contracts/app-management/RegistrableTypes.h"

#include "distributed-entities/DistributedEntityKey.h"

#include "IPCCore/model/values/Coders.h"
#include "IPCCore/model/errors/IPCError.h"
#include "IPCCore/model/values/None.h"
#include "IPCCore/model/TypeNames.h"

#include "platform/concurrency/Sleep.h"
#include "platform/concurrency/TaskHandle.h"
#include "platform/foundation/Error.h"

#include <algorithm>
#include <utility>

namespace StoreService {

using namespace ApplicationManagementInterface;
using IPCCore::Coders;
using platform::concurrency::Task;
using platform::foundation::Data;

// Built with new because the constructor is private; it must be owned by a shared_ptr, since
// install and publishLocked call shared_from_this.
std::shared_ptr<ApplicationManagementDomain> ApplicationManagementDomain::create(std::shared_ptr<const Catalogue> catalogue,
    IconURL iconURL, std::shared_ptr<IPCDistributed::DistributedEntitiesRequestDomain> entities, Options options,
    std::shared_ptr<Tracewell::Logger> logger)
{
    return std::shared_ptr<ApplicationManagementDomain>(new ApplicationManagementDomain(
        std::move(catalogue), std::move(iconURL), std::move(entities), options, std::move(logger)));
}

ApplicationManagementDomain::ApplicationManagementDomain(std::shared_ptr<const Catalogue> catalogue, IconURL iconURL,
    std::shared_ptr<IPCDistributed::DistributedEntitiesRequestDomain> entities, Options options,
    std::shared_ptr<Tracewell::Logger> logger)
    : m_catalogue(std::move(catalogue))
    , m_iconURL(std::move(iconURL))
    , m_entities(std::move(entities))
    , m_options(options)
    , m_logger(std::move(logger))
{
}

void ApplicationManagementDomain::registerTypes()
{
    RegistrableTypes::registerType();
}

// Throws an Error in kErrorDomain with kUnknownApplicationCode for an ID the catalogue lacks;
// perform calls it before any change so an unknown ID fails without touching the table.
const CatalogueEntry& ApplicationManagementDomain::entry(std::int64_t appID) const
{
    const auto* found = m_catalogue->entry(appID);
    if (!found) {
        throw platform::foundation::Error(std::string(kErrorDomain), kUnknownApplicationCode,
            { { std::string(platform::foundation::NSLocalizedDescriptionKey),
                "No application " + std::to_string(appID) + " in the catalogue." } });
    }
    return *found;
}

Task<Data> ApplicationManagementDomain::perform(IPCCore::RequestPayload payload)
{
    // The null pointer argument only selects the request type R; the lambda decodes payload.data
    // as R with the XPC decoder and returns its appID.
    auto decodeAppID = [&payload]<typename R>(R*) { return Coders::xpcDecoder().decode<R>(payload.data).appID; };
    if (payload.type == IPCCore::unqualifiedTypeName<FetchAppRequest>()) {
        std::int64_t appID = decodeAppID(static_cast<FetchAppRequest*>(nullptr));
        co_return Coders::xpcEncoder().encode(makeApplication(entry(appID), m_iconURL(appID)));
    }
    if (payload.type == IPCCore::unqualifiedTypeName<InstallApplicationRequest>()
        || payload.type == IPCCore::unqualifiedTypeName<LaunchVendorAppRequest>()) {
        // Both request types are decoded as InstallApplicationRequest and take the same install
        // path.
        std::int64_t appID = decodeAppID(static_cast<InstallApplicationRequest*>(nullptr));
        // Called only for its throw; the returned entry is discarded.
        entry(appID);
        install(appID);
    } else if (payload.type == IPCCore::unqualifiedTypeName<StopInstallVendorAppRequest>()) {
        std::int64_t appID = decodeAppID(static_cast<StopInstallVendorAppRequest*>(nullptr));
        entry(appID);
        stop(appID);
    } else {
        // Any payload type not handled above fails as an unknown request type.
        throw IPCCore::IPCError::unknownRequestType(payload.type);
    }
    // The answer is sent once the table has changed; the publishing itself happens later in the
    // publishChanges task.
    co_return Coders::xpcEncoder().encode(IPCCore::None::none);
}

void ApplicationManagementDomain::install(std::int64_t appID)
{
    std::lock_guard lock(m_mutex);
    // operator[] inserts an entry for an ID not yet in the table.
    auto& progress = m_progress[appID];
    // A repeated install of an installing or ready application is a no-op, so its progress is
    // never reset to 0.
    if (progress.state == InstallableApplicationState::installing || progress.state == InstallableApplicationState::ready)
        return;
    m_logger->log(Tracewell::LogLevel::info, "installing " + std::to_string(appID));
    progress = ProgressInfo { 0.0, InstallableApplicationState::installing, std::nullopt };
    publishLocked();
    // Only one timer task runs; an install made while it runs is picked up by the running loop at
    // its next step.
    if (!m_isAdvancing) {
        m_isAdvancing = true;
        // The lambda holds a shared_ptr to the domain, keeping it alive while the task runs.
        platform::concurrency::spawn([self = shared_from_this()]() { return self->advanceInstallations(); });
    }
}

void ApplicationManagementDomain::stop(std::int64_t appID)
{
    std::lock_guard lock(m_mutex);
    auto found = m_progress.find(appID);
    // Ready, not-installed and unknown entries are left as they are; only an installing one is
    // reset.
    if (found == m_progress.end() || found->second.state != InstallableApplicationState::installing)
        return;
    m_logger->log(Tracewell::LogLevel::info, "stopping the installation of " + std::to_string(appID));
    // The entry stays in the table as not installed at 0, so clients see the reset, and the timer
    // loop skips it from then on.
    found->second = ProgressInfo { 0.0, InstallableApplicationState::notInstalled, std::nullopt };
    publishLocked();
}

Task<void> ApplicationManagementDomain::advanceInstallations()
{
    while (true) {
        // The sleep happens before the first step and outside the lock, so a new installation
        // stays at 0 for one interval.
        co_await platform::concurrency::sleepFor(m_options.stepInterval);
        // The lock is held for the whole step, which publishLocked requires.
        std::lock_guard lock(m_mutex);
        bool anyInstalling = false;
        for (auto& [appID, progress] : m_progress) {
            if (progress.state != InstallableApplicationState::installing)
                continue;
            // With the default 0.1, ten additions give 0.9999999999999999, which is within 1e-9 of
            // 1, so the entry is ready on the tenth step, one second after it started at the
            // default 100 ms interval.
            double next = std::min(1.0, progress.progressValue + m_options.progressStep);
            // Sums of steps such as 0.1 stop short of 1 by a rounding error.
            if (next >= 1.0 - 1e-9) {
                auto url = platform::foundation::URL::fromString("file:///opt/brivel-store/apps/" + std::to_string(appID));
                progress = ProgressInfo { 1.0, InstallableApplicationState::ready, AppInstance { appID, url.value() } };
            } else {
                progress.progressValue = next;
                anyInstalling = true;
            }
            // After the first changed entry this only sets the dirty flag again, so one
            // publication carries every change of the step.
            publishLocked();
        }
        // The flag is cleared under the same lock that install checks, so an install arriving
        // after this point starts a new timer task.
        if (!anyInstalling) {
            m_isAdvancing = false;
            co_return;
        }
    }
}

void ApplicationManagementDomain::publishLocked()
{
    // Set even when a publisher runs, so that publisher loops once more and sends the newer table.
    m_hasUnpublishedChanges = true;
    if (m_isPublishing)
        return;
    m_isPublishing = true;
    platform::concurrency::spawn([self = shared_from_this()]() { return self->publishChanges(); });
}

Task<void> ApplicationManagementDomain::publishChanges()
{
    // Keeps the domain alive across the co_await below.
    auto self = shared_from_this();
    while (true) {
        AppsData data;
        {
            std::lock_guard lock(m_mutex);
            // Clearing m_isPublishing under the same lock as the check means any later change sees
            // it false and spawns a new publisher, so no change is left unsent.
            if (!m_hasUnpublishedChanges) {
                m_isPublishing = false;
                co_return;
            }
            m_hasUnpublishedChanges = false;
            // The whole table is copied under the lock and sent outside it, so requests are not
            // blocked while the update is awaited.
            data.appsInfo = m_progress;
        }
        auto request = IPCDistributed::UpdateEntityRequest::make(
            std::string(IPCDistributed::storageKey<AppKey>()), AppDistributedEntity::appsDataPath(), data);
        platform::foundation::ErrorPointer failure;
        try {
            // Any exception from the update is caught and logged below, and the loop goes on.
            co_await m_entities->handleUpdateEntity(std::move(request));
        } catch (...) {
            failure = platform::foundation::Error::current();
        }
        // A client that failed to handle the change still gets the next
        // table; the service goes on.
        if (failure)
            m_logger->log(*failure, std::string("publishing the installation progress"));
    }
}

} // namespace StoreService
