#include "distributed-entities/DistributedEntitiesRequestDomain.h"

#include "distributed-entities/DistributedEntityKey.h"
#include "distributed-entities/RegistrableTypes.h"
#include "distributed-entities/SynchronizeDistributedUpdateEvent.h"
#include "distributed-entities/detail/UpdateOrder.h"

#include "IPCCore/connection/IPCServer.h"
#include "IPCCore/model/Coders.h"
#include "IPCCore/model/IPCError.h"
#include "IPCCore/model/None.h"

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

    // Held from the change through its broadcast: the next update of this
    // storage is applied only after every client has handled this one.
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
    auto sending = server->send(
        SynchronizeDistributedUpdateEvent { std::move(request.storageKey), keyString->second, std::move(value) }, std::nullopt);
    co_await std::move(sending);
}

} // namespace IPCDistributed
