/*
 * Keeps this module's registrable types in one list, built once on first use, and registers each
 * of them in list order.
 */
#include "distributed-entities/RegistrableTypes.h"

#include "distributed-entities/SynchronizeDistributedUpdateEvent.h"

namespace IPCDistributed::RegistrableTypes {

const std::vector<IPCCore::RegistrableType>& all()
{
    // A function-local static, so it is built once even when the first calls race.
    static const std::vector<IPCCore::RegistrableType> types {
        IPCCore::RegistrableType::of<SynchronizeDistributedUpdateEvent>(),
    };
    return types;
}

void registerType()
{
    for (const auto& type : all())
        type.registerType();
}

} // namespace IPCDistributed::RegistrableTypes
