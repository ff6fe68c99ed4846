#include "distributed-entities/DistributedEntitiesRequestDomain.h"

#include "distributed-entities/DistributedEntityKey.h"
#include "distributed-entities/RegistrableTypes.h"
#include "distributed-entities/SynchronizeDistributedUpdateEvent.h"
#include "distributed-entities/detail/UpdateOrder.h"

#include "IPCCore/connection/server/IPCServer.h"
#include "IPCCore/model/values/Coders.h"
#include "IPCCore/model/errors/IPCError.h"
#include "IPCCore/model/values/None.h"

#include "platform/concurrency/TaskHandle.h"

#include <optional>
#include <utility>

namespace IPCDistributed {

using IPCCore::AnyCodable;
using IPCCore::Coders;
using IPCCore::IPCError;
using platform::concurrency::Task;
using platform::foundation::Data;

DistributedEntitiesRequestDomain::DistributedEntitiesRequestDomain() = default;
DistributedEntitiesRequestDomain::~DistributedEntitiesRequestDomain() = default;

void DistributedEntitiesRequestDomain::registerTypes()
{
    RegistrableTypes::registerType();
}

Task<Data> DistributedEntitiesRequestDomain::perform(IPCCore::RequestPayload payload)
{
    if (payload.type == "GetEntityRequest") {
        auto request = Coders::xpcDecoder().decode<GetEntityRequest>(payload.data);
        AnyCodable entity = co_await handleGetEntity(std::move(request));
        co_return Coders::xpcEncoder().encode(entity);
    }
    if (payload.type == "UpdateEntityRequest") {
        auto request = Coders::xpcDecoder().decode<UpdateEntityRequest>(payload.data);
        co_await handleUpdateEntity(std::move(request));
        co_return Coders::xpcEncoder().encode(IPCCore::None::none);
    }
    throw IPCError::unknownRequestType(payload.type);
}

Task<DistributedEntitiesRequestDomain::Storage> DistributedEntitiesRequestDomain::storageEntry(std::string key)
{
    // Look-up and creation are one step under the table's lock, so requests
    // for a new key that arrive together all get the storage made first.
    co_return m_safeMemory.with([&key](std::map<std::string, Storage>& storages) {
        auto entry = storages.find(key);
        if (entry != storages.end())
            return entry->second;
        auto registered = registeredDistributedEntityKey(key);
        if (!registered)
            throw IPCError::unregisteredStorage(key);
        Storage made { registered->initializeMemory(), detail::UpdateOrder::create() };
        storages.emplace(key, made);
        return made;
    });
}

Task<std::shared_ptr<DistributedMemoryProtocol>> DistributedEntitiesRequestDomain::storage(std::string key)
{
    Storage entry = co_await storageEntry(std::move(key));
    co_return entry.memory;
}

Task<AnyCodable> DistributedEntitiesRequestDomain::handleGetEntity(GetEntityRequest request)
{
    auto memory = co_await storage(std::move(request.storageKey));
    co_return co_await memory->erasedStorage();
}

Task<void> DistributedEntitiesRequestDomain::handleUpdateEntity(UpdateEntityRequest request)
{
    Storage entry = co_await storageEntry(request.storageKey);
    const auto& mutators = entry.memory->storageKeyPath();
    auto found = mutators.find(request.key);
    if (found == mutators.end())
        throw IPCError::unknownError();
    const UnsafeKeyPathMutator& mutator = found->second;
    // A write of another type would change nothing and read as a no-op;
    // the client is told that its value was refused.
    const IPCCore::ValueType& actual = request.value.wrapped().type();
    if (!actual.isSameType(mutator.valueType()))
        throw IPCError::typeMismatch(mutator.valueType().shortName(), actual.shortName());

    std::optional<platform::concurrency::TaskHandle<void>> broadcast;
    {
        // Held from the change until its event is with every subscriber's
        // connection, not until they have handled it: a handler that updates
        // this storage, or a subscriber that never answers, must not hold up
        // the next update. The connections keep what they are given in
        // order, so every client still receives the changes in the order
        // they were applied.
        auto turn = co_await entry.order->lock();
        bool changed = co_await entry.memory->update(mutator, request.value);
        if (!changed)
            co_return;

        const auto& keyStrings = entry.memory->storageKeyPathStringForKeyPath();
        auto keyString = keyStrings.find(mutator.keyPath());
        if (keyString == keyStrings.end())
            throw IPCError::unknownError();
        Data value = Coders::xpcEncoder().encode(request.value);
        auto server = this->server();
        if (!server)
            throw IPCError::unknownError();
        // A send hands its event to every subscriber before it first waits.
        broadcast = platform::concurrency::spawnStartingHere(
            [server, event = SynchronizeDistributedUpdateEvent {
                         std::move(request.storageKey), keyString->second, std::move(value) }]() {
                return server->send(event, std::nullopt);
            });
    }
    co_await broadcast->value();
}

} // namespace IPCDistributed
