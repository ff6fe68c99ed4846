#pragma once

// DistributedEntityRepository: a client's mirrors, at most one per storage
// key, so that the update event and the reconnection refresh reach every
// reference the client has handed out.
//
// Every `IPCClient` has at most one, made on first use (a reference request,
// an established connection or an update event). A process-wide table keyed
// weakly by client holds it; the entry goes once its client is released (it
// is dropped at the next look-up of any client), and neither the repository
// nor its references keep the client alive. The container holds its
// references strongly and never removes one.
//
//     auto reference = co_await distributedReference<AppKey>(client);
//
// The client must have been created with
// `DistributedEntitiesRequestDomainDescriptor`, which installs the hooks that
// keep the mirrors current (see that header).
//
// Threads: any operation from any thread or task; the container is behind a
// lock that no body holds across a suspension.

#include "distributed-entities/DistributedEntityKey.h"
#include "distributed-entities/DistributedReference.h"
#include "distributed-entities/DistributedReferenceProtocol.h"
#include "distributed-entities/SynchronizeDistributedUpdateEvent.h"
#include "distributed-entities/detail/Guarded.h"

#include "IPCCore/connection/client/IPCClient.h"
#include "IPCCore/model/errors/IPCError.h"

#include "logging/Logger.h"
#include "platform/concurrency/Actor.h"
#include "platform/concurrency/Result.h"
#include "platform/concurrency/Task.h"
#include "platform/concurrency/TaskHandle.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <typeindex>
#include <vector>

namespace IPCDistributed {

class DistributedEntityRepository : public std::enable_shared_from_this<DistributedEntityRepository> {
public:
    // The client's repository, made on first use (the platform's
    // `IPCClient.distributedEntityRepository`).
    static std::shared_ptr<DistributedEntityRepository> of(const std::shared_ptr<IPCCore::IPCClient>& client);

    DistributedEntityRepository(const DistributedEntityRepository&) = delete;
    DistributedEntityRepository& operator=(const DistributedEntityRepository&) = delete;

    // "IPCCore.DistributedEntityRepository".
    const std::shared_ptr<Tracewell::Logger>& logger() const { return m_logger; }
    std::shared_ptr<IPCCore::IPCClient> client() const { return m_client.lock(); }

    // The client's reference for K: the stored one, or a new one once its
    // first fetch succeeds (two overlapping first requests both get the one
    // stored first). The first fetch waits until the client's update-event
    // subscription is made, so the mirror misses no update made after it.
    // Throws `TypeMismatch` when the storage key is mirrored
    // with another entity type, `FailToLookup` ("IPCClient") when the client
    // is gone, or the fetch's error; nothing is stored then.
    template<DistributedEntityKey K>
    platform::concurrency::Task<std::shared_ptr<DistributedReference<typename K::Entity>>> reference()
    {
        using Reference = DistributedReference<typename K::Entity>;
        auto self = shared_from_this();
        const std::string& key = storageKey<K>();
        auto stored = co_await storedReference(key);
        if (!stored) {
            // Fetched only once the update subscription is in place: an update
            // between the fetch and the subscription would never reach the
            // mirror.
            co_await updateSubscriptionMade();
            auto client = m_client.lock();
            if (!client)
                throw IPCCore::IPCError::failToLookup("IPCClient");
            auto creating = Reference::create(key, std::move(client));
            std::shared_ptr<Reference> made = co_await std::move(creating);
            bool wasStored = false;
            auto storing = storeIfAbsent(key, made, wasStored);
            stored = co_await std::move(storing);
            if (wasStored)
                m_logger->log(Tracewell::LogLevel::verbose, "Registered reference: " + key);
        }
        if (stored->entityType() != std::type_index(typeid(typename K::Entity)))
            throw IPCCore::IPCError::typeMismatch(
                platform::foundation::shortTypeName<typename K::Entity>(), stored->entityTypeName());
        co_return std::static_pointer_cast<Reference>(stored);
    }

    // Returns once the client's update-event subscription, when it is being
    // made, is made or has failed; at once otherwise.
    platform::concurrency::Task<void> updateSubscriptionMade();

    // The reference stored under `storageKey`, or null.
    platform::concurrency::Task<std::shared_ptr<DistributedInternalProtocol>> storedReference(std::string storageKey);

    // Starts refreshing every reference stored at the call, concurrently,
    // and returns at once. Failures are dropped: one failed refresh stops no
    // other. With `exceptFetchedOver`, a connection's generation, references
    // whose first fetch went over that connection are left out: they are as
    // new as a refresh over it would make them.
    void refreshAllReferences(std::optional<std::uint64_t> exceptFetchedOver = std::nullopt);

    // Refreshes every reference stored when it runs, awaited.
    platform::concurrency::Task<void> refreshAll();

private:
    std::vector<std::shared_ptr<DistributedInternalProtocol>> storedReferences(
        std::optional<std::uint64_t> exceptFetchedOver = std::nullopt);
    platform::concurrency::Task<void> refresh(std::vector<std::shared_ptr<DistributedInternalProtocol>> references);

    explicit DistributedEntityRepository(const std::shared_ptr<IPCCore::IPCClient>& client);

    // Stores `reference` unless one is stored under `storageKey` already;
    // returns the stored one.
    platform::concurrency::Task<std::shared_ptr<DistributedInternalProtocol>> storeIfAbsent(
        std::string storageKey, std::shared_ptr<DistributedInternalProtocol> reference, bool& wasStored);

    const std::shared_ptr<Tracewell::Logger> m_logger;
    const std::weak_ptr<IPCCore::IPCClient> m_client;
    detail::Guarded<std::map<std::string, std::shared_ptr<DistributedInternalProtocol>>> m_entityContainer;
};

// The client's reference for K (the platform's
// `IPCClient.distributedReference(for:)`); see `DistributedEntityRepository::reference`.
template<DistributedEntityKey K>
platform::concurrency::Task<std::shared_ptr<DistributedReference<typename K::Entity>>> distributedReference(
    std::shared_ptr<IPCCore::IPCClient> client)
{
    auto repository = DistributedEntityRepository::of(client);
    auto getting = repository->reference<K>();
    co_return co_await std::move(getting);
}

// The same in a task of its own, which inherits the caller's priority;
// `completion` is called once, on that task, with the reference or the error.
template<DistributedEntityKey K>
void distributedReference(std::shared_ptr<IPCCore::IPCClient> client,
    std::function<void(platform::concurrency::Result<std::shared_ptr<DistributedReference<typename K::Entity>>>)> completion)
{
    platform::concurrency::spawnWithCompletion(
        [client = std::move(client)]() { return distributedReference<K>(client); }, std::move(completion));
}

} // namespace IPCDistributed
