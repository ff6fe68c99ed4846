#pragma once

// DistributedEntitiesRequestDomainDescriptor: how a client names the entity
// domain, "DistributedEntitiesRequestDomain", and what it installs.
//
// Pass it among a client's descriptors to mirror entities through that
// client. Its registration, run once while the client is created, registers
// this module's types and then runs `setup`, which installs the client's
// hooks: a connection-established handler that refreshes every mirror (and
// subscribes again if the update-event subscription failed), and the
// subscription to `SynchronizeDistributedUpdateEvent`. No default request
// time-out.
//
//     auto client = IPCClient::create(name, ShouldStart::yes, logger,
//         { AnyRequestDomainDescriptor::of<DistributedEntitiesRequestDomainDescriptor>() });

#include "distributed-entities/RegistrableTypes.h"

#include <string_view>

namespace IPCCore {
class IPCClient;
}

namespace IPCDistributed {

struct DistributedEntitiesRequestDomainDescriptor {
    static constexpr std::string_view domainNameString = "DistributedEntitiesRequestDomain";

    // The platform's `register(in:)`.
    static void registerType(IPCCore::IPCClient& client)
    {
        RegistrableTypes::registerType();
        setup(client);
    }

    // Installs the client's hooks (DistributedEntityRepository.cpp).
    static void setup(IPCCore::IPCClient& client);
};

} // namespace IPCDistributed
