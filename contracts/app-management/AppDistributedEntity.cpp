#include "contracts/app-management/AppDistributedEntity.h"

#include "distributed-entities/DistributedEntityKey.h"
#include "distributed-entities/DistributedMemory.h"

namespace ApplicationManagementInterface {

using IPCCore::WritableKeyPath;
using IPCDistributed::KeyPathMutatorTable;
using IPCDistributed::KeyPathStringTable;
using IPCDistributed::SkipEquatability;
using IPCDistributed::UnsafeKeyPathMutator;

WritableKeyPath<AppDistributedEntity, AppsData> AppDistributedEntity::appsDataPath()
{
    return { &AppDistributedEntity::appsData, "appsData" };
}

WritableKeyPath<AppDistributedEntity, std::map<std::int64_t, ProgressInfo>> AppDistributedEntity::appsInfoPath()
{
    return appsDataPath().appending(WritableKeyPath<AppsData, std::map<std::int64_t, ProgressInfo>>(&AppsData::appsInfo, "appsInfo"));
}

const KeyPathMutatorTable& AppDistributedEntity::keyPath()
{
    // Never destroyed: serving and client tasks may read it during exit.
    static const auto* const table = new KeyPathMutatorTable {
        { "appsData.appsInfo", UnsafeKeyPathMutator(appsInfoPath(), SkipEquatability::no) },
        // AppsData has no equality: this mutator always writes.
        { "appsData", UnsafeKeyPathMutator(appsDataPath()) },
    };
    return *table;
}

const KeyPathStringTable& AppDistributedEntity::keyPathStringForKeyPath()
{
    static const auto* const table = new KeyPathStringTable(IPCDistributed::makeKeyPathStringTable(keyPath()));
    return *table;
}

std::shared_ptr<IPCDistributed::DistributedMemoryProtocol> AppKey::initializeMemory()
{
    return std::make_shared<IPCDistributed::DistributedMemory<AppDistributedEntity>>(defaultValue());
}

void AppKey::registerType()
{
    IPCDistributed::registerDistributedEntityKey<AppKey>();
}

} // namespace ApplicationManagementInterface
