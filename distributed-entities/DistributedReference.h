#pragma once

// DistributedReference<Entity>: a client's mirror of the entity that the
// serving process keeps under one storage key.
//
// Get one from its client with `distributedReference<Key>(client)`
// (DistributedEntityRepository.h); a client has at most one per storage key.
// The mirror is fetched when the reference is made, fetched again after
// every established connection, and follows every update event. `update`
// asks the serving side to write a property; the mirror changes only when
// the update event arrives, which the serving side delivers, and waits for,
// before it answers: so when `update` returns, the mirror holds the change.
//
//     auto reference = co_await distributedReference<AppKey>(client);
//     co_await reference->update(WritableKeyPath(&AppDistributedEntity::appsData, "appsData"), data);
//     AppDistributedEntity now = co_await reference->entity();
//
// Threads: the mirror and the change callback sit behind the reference's
// lock, which no request holds, so events can be applied while an update is
// in flight. The callback runs under that lock, on the thread that applies
// the change, so changes are reported one at a time in the order applied.
// For an update event that is the thread that begins the handling of the
// client's events in the order they came, so the callback must be short and
// hand longer work on; it must not wait for the reference. The mirror
// follows the serving side's order as long as no handler of the update event
// that waits runs before the mirror's own: a client runs the handlers of an
// event in the order they were added, and every handler added once the
// client's first reference was given comes after it. The reference holds its client
// weakly: once the client is gone it keeps its last entity, and `update` and
// `refreshEntity` fail with `FailToLookup` ("IPCClient").

#include "distributed-entities/DistributedEntity.h"
#include "distributed-entities/DistributedReferenceProtocol.h"
#include "distributed-entities/GetEntityRequest.h"
#include "distributed-entities/UpdateEntityRequest.h"
#include "distributed-entities/detail/Guarded.h"

#include "IPCCore/connection/client/Exposed.h"
#include "IPCCore/connection/client/IPCClient.h"
#include "IPCCore/model/values/AnyCodable.h"
#include "IPCCore/model/values/Coders.h"
#include "IPCCore/model/values/DynamicValue.h"
#include "IPCCore/model/errors/IPCError.h"
#include "IPCCore/model/key-paths/KeyPath.h"

#include "platform/concurrency/Task.h"
#include "platform/foundation/TypeName.h"

#include <cstdint>
#include <memory>
#include <string>
#include <typeindex>
#include <utility>

namespace IPCDistributed {

template<DistributedEntity Entity>
class DistributedReference final : public DistributedReferenceProtocol<Entity>,
                                   public DistributedInternalProtocol,
                                   public std::enable_shared_from_this<DistributedReference<Entity>> {
public:
    using typename DistributedReferenceProtocol<Entity>::EntityChange;
    using EntityType = Entity;

    // Fetches the entity of `storageKey` through `client` and makes a
    // reference holding it; the fetch's error otherwise. Internal to the
    // library: programs ask the repository.
    static platform::concurrency::Task<std::shared_ptr<DistributedReference>> create(
        std::string storageKey, std::shared_ptr<IPCCore::IPCClient> client)
    {
        auto fetching = IPCCore::Exposed(client).performRequestOverConnection(
            IPCCore::AnyIPCRequest::make(GetEntityRequest { storageKey }));
        auto [reply, connection] = co_await std::move(fetching);
        Entity entity = entityOf(IPCCore::Coders::xpcDecoder().decode<IPCCore::AnyCodable>(reply));
        co_return std::shared_ptr<DistributedReference>(
            new DistributedReference(std::move(storageKey), client, std::move(entity), connection));
    }

    // Performs `GetEntityRequest` and returns the entity; `TypeMismatch`
    // (short type names) when the reply wraps another type.
    static platform::concurrency::Task<Entity> fetchEntity(
        std::string storageKey, std::shared_ptr<IPCCore::IPCClientProtocol> client)
    {
        auto performing = client->perform(GetEntityRequest { std::move(storageKey) });
        co_return entityOf(co_await std::move(performing));
    }

    const std::string& storageKey() const override { return m_storageKey; }
    std::type_index entityType() const override { return typeid(Entity); }
    const std::string& entityTypeName() const override { return platform::foundation::shortTypeName<Entity>(); }
    std::uint64_t firstFetchConnection() const override { return m_firstFetchConnection; }

    // The client, or null once it is released.
    std::shared_ptr<IPCCore::IPCClient> client() const { return m_client.lock(); }

    // A copy of the mirror.
    platform::concurrency::Task<Entity> entity()
    {
        auto self = this->shared_from_this();
        co_return m_state.with([](State& state) { return state.entity; });
    }

    // The mirror's value at `keyPath` (the platform's dynamic member look-up).
    template<typename Value>
    platform::concurrency::Task<Value> subscript(IPCCore::KeyPath<Entity, Value> keyPath)
    {
        auto self = this->shared_from_this();
        co_return m_state.with([&keyPath](State& state) { return keyPath.get(state.entity); });
    }

    // Asks the serving side to write `value` at `keyPath`. Throws
    // `FailToLookup` when the client is gone, `UnknownError` for a key path
    // the entity does not publish (nothing is sent), or the request's error.
    template<IPCCore::AnyCodableSupport Value>
    platform::concurrency::Task<void> update(IPCCore::WritableKeyPath<Entity, Value> keyPath, Value value)
    {
        auto self = this->shared_from_this();
        auto client = m_client.lock();
        if (!client)
            throw IPCCore::IPCError::failToLookup("IPCClient");
        auto request = UpdateEntityRequest::make(m_storageKey, keyPath, value);
        auto performing = client->perform(std::move(request));
        co_await std::move(performing);
    }

    platform::concurrency::Task<void> onEntityChange(EntityChange callback) override
    {
        auto self = this->shared_from_this();
        m_state.with([&callback](State& state) { state.onEntityChange = std::move(callback); });
        co_return;
    }

    platform::concurrency::Task<void> applyUpdate(UnsafeKeyPathMutator mutator, IPCCore::DynamicValue value) override
    {
        auto self = this->shared_from_this();
        m_state.with([&mutator, &value](State& state) {
            IPCCore::DynamicValue erased = IPCCore::DynamicValue::make<Entity>(state.entity);
            if (mutator.write(erased, value))
                assign(state, std::move(*erased.getIf<Entity>()));
        });
        co_return;
    }

    platform::concurrency::Task<void> refreshEntity() override
    {
        auto self = this->shared_from_this();
        auto client = m_client.lock();
        if (!client)
            throw IPCCore::IPCError::failToLookup("IPCClient");
        auto fetching = fetchEntity(m_storageKey, std::move(client));
        Entity fetched = co_await std::move(fetching);
        m_state.with([&fetched](State& state) { assign(state, std::move(fetched)); });
    }

    platform::concurrency::Task<void> applyEncodedUpdate(std::string key, platform::foundation::Data value) override
    {
        auto self = this->shared_from_this();
        const auto& table = Entity::keyPath();
        auto entry = table.find(key);
        if (entry == table.end())
            throw IPCCore::IPCError::unknownError();
        auto decoded = IPCCore::Coders::xpcDecoder().decode<IPCCore::AnyCodable>(value);
        auto applying = applyUpdate(entry->second, IPCCore::DynamicValue::make<IPCCore::AnyCodable>(std::move(decoded)));
        co_await std::move(applying);
    }

private:
    struct State {
        Entity entity;
        EntityChange onEntityChange;
    };

    DistributedReference(std::string storageKey, const std::shared_ptr<IPCCore::IPCClient>& client, Entity entity,
        std::uint64_t firstFetchConnection)
        : m_storageKey(std::move(storageKey))
        , m_client(client)
        , m_firstFetchConnection(firstFetchConnection)
        , m_state(State { std::move(entity), nullptr })
    {
    }

    static Entity entityOf(const IPCCore::AnyCodable& reply)
    {
        if (const Entity* entity = reply.get<Entity>())
            return *entity;
        throw IPCCore::IPCError::typeMismatch(
            platform::foundation::shortTypeName<Entity>(), reply.wrapped().type().shortName());
    }

    // Every assignment after creation reports the new entity, under the
    // lock, before the assigning step goes on.
    static void assign(State& state, Entity entity)
    {
        state.entity = std::move(entity);
        if (state.onEntityChange)
            state.onEntityChange(state.entity);
    }

    const std::string m_storageKey;
    const std::weak_ptr<IPCCore::IPCClient> m_client;
    const std::uint64_t m_firstFetchConnection;
    detail::Guarded<State> m_state;
};

} // namespace IPCDistributed
