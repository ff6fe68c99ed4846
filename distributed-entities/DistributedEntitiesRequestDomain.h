#pragma once

// DistributedEntitiesRequestDomain: the serving side of the replicated
// entities. Answers `GetEntityRequest` with a storage's entity and applies
// `UpdateEntityRequest`, broadcasting every change as a
// `SynchronizeDistributedUpdateEvent` to the subscribed clients.
//
// A storage is created on the first request for its key, from the registry
// of entity keys (DistributedEntityKey.h), and lives as long as the domain.
// Updates of one storage are applied one at a time, in the order they
// arrive, and each one's event is with every subscriber's connection before
// the next is applied: every client sees the storage's changes in the order
// they were applied. An update is answered only after every subscribed
// client has handled its event, so the requesting client's own mirror
// already holds the change when its update returns; that wait holds up no
// other update, so a client's event handler may itself update the storage.
//
//     auto server = IPCServer::create(name, ShouldStart::yes,
//         { std::make_shared<DistributedEntitiesRequestDomain>() }, logger);
//
// Failures, sent back to the requesting client:
// - a request type other than the two: `UnknownRequestType`;
// - request data that does not decode: the decoder's error;
// - a storage key without a registered key type: `UnregisteredStorage`;
// - a key-path string the entity does not publish: `UnknownError`;
// - a value that wraps another type than the property's: `TypeMismatch`
//   (expected and actual short type names); nothing changes;
// - after a change (it stays): `UnknownError` when the server is gone or the
//   entity's tables disagree, the encoder's error, or
//   `EventSendingErrorsOccurred` with the clients' errors.
//
// Threads: requests run in the server's tasks, several at once; each
// storage and the storage table are behind locks. The domain logs nothing.

#include "distributed-entities/DistributedEntitiesRequestDomainDescriptor.h"
#include "distributed-entities/DistributedMemoryProtocol.h"
#include "distributed-entities/GetEntityRequest.h"
#include "distributed-entities/UpdateEntityRequest.h"
#include "distributed-entities/detail/Guarded.h"

#include "IPCCore/connection/requests/RequestDomain.h"
#include "IPCCore/connection/requests/RequestPayload.h"
#include "IPCCore/model/values/AnyCodable.h"

#include "platform/concurrency/Actor.h"
#include "platform/concurrency/Task.h"
#include "platform/foundation/Data.h"

#include <map>
#include <memory>
#include <string>
#include <string_view>

namespace IPCDistributed {

namespace detail {
class UpdateOrder;
}

class DistributedEntitiesRequestDomain final
    : public IPCCore::RequestDomainBase<DistributedEntitiesRequestDomain, DistributedEntitiesRequestDomainDescriptor> {
public:
    static constexpr std::string_view typeName = "IPCDistributed.DistributedEntitiesRequestDomain";

    DistributedEntitiesRequestDomain();
    ~DistributedEntitiesRequestDomain() override;

    // This module's types (the update event).
    static void registerTypes();

    platform::concurrency::Task<platform::foundation::Data> perform(IPCCore::RequestPayload payload) override;

    // The storage of `key`, created on first use; `UnregisteredStorage` when
    // no key type is registered under it (nothing is stored then).
    platform::concurrency::Task<std::shared_ptr<DistributedMemoryProtocol>> storage(std::string key);

    platform::concurrency::Task<IPCCore::AnyCodable> handleGetEntity(GetEntityRequest request);
    platform::concurrency::Task<void> handleUpdateEntity(UpdateEntityRequest request);

private:
    struct Storage {
        std::shared_ptr<DistributedMemoryProtocol> memory;
        std::shared_ptr<detail::UpdateOrder> order;
    };

    platform::concurrency::Task<Storage> storageEntry(std::string key);

    detail::Guarded<std::map<std::string, Storage>> m_safeMemory;
};

} // namespace IPCDistributed
