#include "contracts/app-management/RegistrableTypes.h"

#include "contracts/app-management/AppDistributedEntity.h"
#include "contracts/app-management/ProgressInfo.h"

namespace ApplicationManagementInterface::RegistrableTypes {

const std::vector<IPCCore::RegistrableType>& all()
{
    static const std::vector<IPCCore::RegistrableType> types {
        IPCCore::RegistrableType::of<AppDistributedEntity>(),
        IPCCore::RegistrableType::of<AppKey>(),
        IPCCore::RegistrableType::of<AppsData>(),
        IPCCore::RegistrableType::of<ProgressInfo>(),
    };
    return types;
}

void registerType()
{
    for (const auto& type : all())
        type.registerType();
}

} // namespace ApplicationManagementInterface::RegistrableTypes
