#include "contracts/search-extension/RegistrableTypes.h"

namespace SearchExtensionInterface::RegistrableTypes {

const std::vector<IPCCore::RegistrableType>& all()
{
    static const std::vector<IPCCore::RegistrableType> types {};
    return types;
}

void registerType()
{
    for (const auto& type : all())
        type.registerType();
}

} // namespace SearchExtensionInterface::RegistrableTypes
