#pragma once

// AppDistributedEntity, AppsData, AppKey: the replicated table of
// installation progress per application, kept by the store's service and
// mirrored by its clients under the storage key "AppKey".
//
// JSON: {"appsData": {"appsInfo": {"<application ID>": <ProgressInfo>, ...}}};
// both keys are required, and a table member whose name is not a decimal
// integer fails decoding. A whole entity travels inside an `AnyCodable` as
// "ApplicationManagementInterface.AppDistributedEntity".
//
// Clients may write two properties:
// - "appsData.appsInfo": the table; a change only when the new table differs;
// - "appsData": the whole record; always a change, even when equal.
//
//     auto apps = co_await IPCDistributed::distributedReference<AppKey>(client);
//     co_await apps->update(AppDistributedEntity::appsDataPath(), AppsData { table });

#include "contracts/app-management/ProgressInfo.h"

#include "distributed-entities/DistributedEntity.h"
#include "distributed-entities/DistributedMemoryProtocol.h"

#include "IPCCore/model/values/AnyCodable.h"
#include "IPCCore/model/key-paths/KeyPath.h"

#include "platform/foundation/JSONCoding.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string_view>
#include <tuple>

namespace ApplicationManagementInterface {

struct AppsData {
    static constexpr std::string_view typeName = "ApplicationManagementInterface.AppsData";

    // Progress by application ID.
    std::map<std::int64_t, ProgressInfo> appsInfo;

    static constexpr auto codingFields = std::tuple { platform::foundation::codingField("appsInfo", &AppsData::appsInfo) };
    // Enters the type and its array type; no set type, as it has no hashing.
    IPCCORE_ANY_CODABLE_SUPPORT(AppsData)
    static void registerAnyCodable() { IPCCore::AnyCodable::registerTypeIfNeeded<AppsData>(); }
};

struct AppDistributedEntity {
    static constexpr std::string_view typeName = "ApplicationManagementInterface.AppDistributedEntity";

    AppsData appsData;

    static constexpr auto codingFields
        = std::tuple { platform::foundation::codingField("appsData", &AppDistributedEntity::appsData) };
    IPCCORE_ANY_CODABLE_SUPPORT(AppDistributedEntity)
    static void registerAnyCodable() { IPCCore::AnyCodable::registerTypeIfNeeded<AppDistributedEntity>(); }

    static IPCCore::WritableKeyPath<AppDistributedEntity, AppsData> appsDataPath();
    static IPCCore::WritableKeyPath<AppDistributedEntity, std::map<std::int64_t, ProgressInfo>> appsInfoPath();

    // The two writable properties, built once.
    static const IPCDistributed::KeyPathMutatorTable& keyPath();
    static const IPCDistributed::KeyPathStringTable& keyPathStringForKeyPath();
};

struct AppKey {
    static constexpr std::string_view typeName = "ApplicationManagementInterface.AppKey";
    using Entity = AppDistributedEntity;

    // An empty table, made anew on each call.
    static AppDistributedEntity defaultValue() { return AppDistributedEntity {}; }
    // A new memory holding the default value.
    static std::shared_ptr<IPCDistributed::DistributedMemoryProtocol> initializeMemory();
    // The platform's `register()`: enters "AppKey" in the registry of keys.
    static void registerType();
};

} // namespace ApplicationManagementInterface
