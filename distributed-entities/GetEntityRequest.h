#pragma once

// GetEntityRequest: fetches the whole entity of one storage.
//
// Travels as {"storageKey": <the storage key>} under the type name
// "GetEntityRequest" in the domain "DistributedEntitiesRequestDomain"; the
// reply is the entity wrapped in an `AnyCodable`, which decodes only where
// the entity type is registered. No preferred priority or time-out.
//
//     IPCCore::AnyCodable entity = co_await client->perform(GetEntityRequest { "AppKey" });

#include "distributed-entities/DistributedEntitiesRequestDomainDescriptor.h"

#include "IPCCore/connection/client/IPCClientProtocol.h"
#include "IPCCore/model/values/AnyCodable.h"

#include "platform/concurrency/Task.h"
#include "platform/foundation/JSONCoding.h"

#include <memory>
#include <string>
#include <string_view>
#include <tuple>

namespace IPCDistributed {

struct GetEntityRequest {
    static constexpr std::string_view typeName = "IPCDistributed.GetEntityRequest";
    using DomainDescriptor = DistributedEntitiesRequestDomainDescriptor;
    using Response = IPCCore::AnyCodable;

    std::string storageKey;

    static constexpr auto codingFields
        = std::tuple { platform::foundation::codingField("storageKey", &GetEntityRequest::storageKey) };
};

// Performs `GetEntityRequest` on `client` with no time-out and no priority
// and returns the reply undecoded: the wrapped entity and its type name.
// Fails as the client's perform does. The task holds the client.
platform::concurrency::Task<IPCCore::AnyCodable> performGetEntityRequest(
    std::shared_ptr<IPCCore::IPCClientProtocol> client, std::string storageKey);

} // namespace IPCDistributed
