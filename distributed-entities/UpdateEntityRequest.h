#pragma once

// UpdateEntityRequest: asks the serving side to write one property of one
// storage's entity, named by its key-path string.
//
// Travels as {"storageKey", "key", "value": <an AnyCodable object>} under
// the type name "UpdateEntityRequest"; the reply is `None`. Made from a
// typed key path, which must be one the entity publishes:
//
//     auto request = UpdateEntityRequest::make<AppDistributedEntity>("AppKey",
//         WritableKeyPath(&AppDistributedEntity::appsData, "appsData"), appsData);
//
// `make` throws `UnknownError` for a key path missing from the entity's
// `keyPathStringForKeyPath()`; nothing is sent then.

#include "distributed-entities/DistributedEntitiesRequestDomainDescriptor.h"
#include "distributed-entities/DistributedEntity.h"

#include "IPCCore/model/values/AnyCodable.h"
#include "IPCCore/model/errors/IPCError.h"
#include "IPCCore/model/key-paths/KeyPath.h"
#include "IPCCore/model/values/None.h"

#include "platform/foundation/JSONCoding.h"

#include <string>
#include <string_view>
#include <tuple>

namespace IPCDistributed {

struct UpdateEntityRequest {
    static constexpr std::string_view typeName = "IPCDistributed.UpdateEntityRequest";
    using DomainDescriptor = DistributedEntitiesRequestDomainDescriptor;
    using Response = IPCCore::None;

    std::string storageKey;
    std::string key;
    // Requests are decoded into a default-made value; until then it holds a
    // placeholder.
    IPCCore::AnyCodable value = IPCCore::erasedToAnyCodable(false);

    template<DistributedEntity E, IPCCore::AnyCodableSupport V>
    static UpdateEntityRequest make(std::string storageKey, const IPCCore::WritableKeyPath<E, V>& keyPath, const V& value)
    {
        const auto& table = E::keyPathStringForKeyPath();
        auto entry = table.find(keyPath);
        if (entry == table.end())
            throw IPCCore::IPCError::unknownError();
        return UpdateEntityRequest { std::move(storageKey), entry->second, IPCCore::erasedToAnyCodable(value) };
    }

    static constexpr auto codingFields = std::tuple {
        platform::foundation::codingField("storageKey", &UpdateEntityRequest::storageKey),
        platform::foundation::codingField("key", &UpdateEntityRequest::key),
        platform::foundation::codingField("value", &UpdateEntityRequest::value),
    };
};

} // namespace IPCDistributed
