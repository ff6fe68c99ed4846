#include "distributed-entities/DistributedEntityRepository.h"

#include "distributed-entities/DistributedEntitiesRequestDomainDescriptor.h"

#include "IPCCore/connection/client/Exposed.h"
#include "IPCCore/model/RootLogger.h"

#include "platform/concurrency/TaskGroup.h"
#include "platform/concurrency/TaskPriority.h"
#include "platform/foundation/Error.h"

#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace IPCDistributed {

using IPCCore::IPCClient;
using IPCCore::SubscriptionToken;
using platform::concurrency::Task;

namespace {

template<typename Value>
using ClientTable = std::map<std::weak_ptr<IPCClient>, Value, std::owner_less<>>;

// Drops the entries of released clients. The tables hold their clients
// weakly, so an entry outlives its client only until the next change.
template<typename Value>
void dropReleasedClients(ClientTable<Value>& table)
{
    std::erase_if(table, [](const auto& entry) { return entry.first.expired(); });
}

// A table behind one lock. Bodies are short and never suspend.
template<typename Value>
class GuardedClientTable {
public:
    template<typename Body>
    auto mutateSync(Body body)
    {
        std::lock_guard lock(m_mutex);
        return body(m_table);
    }

private:
    std::mutex m_mutex;
    ClientTable<Value> m_table; // guarded by m_mutex
};

GuardedClientTable<std::shared_ptr<DistributedEntityRepository>>& distributedEntityRepositories()
{
    // Never destroyed: event and refresh tasks may still look up during exit.
    static auto* const table = new GuardedClientTable<std::shared_ptr<DistributedEntityRepository>>();
    return *table;
}

// A client's update-event subscription: absent before it is first made, and
// after a failure, so that the next established connection tries again;
// while it is being made, the task making it, which a first fetch waits for.
struct UpdateSubscription {
    SubscriptionToken token;
    std::optional<platform::concurrency::TaskHandle<void>> making;
};

GuardedClientTable<UpdateSubscription>& updateEventSubscriptions()
{
    static auto* const table = new GuardedClientTable<UpdateSubscription>();
    return *table;
}

Task<void> synchronizeUpdate(std::weak_ptr<IPCClient> weakClient, SynchronizeDistributedUpdateEvent event)
{
    auto client = weakClient.lock();
    if (!client)
        co_return;
    auto repository = DistributedEntityRepository::of(client);
    client.reset();
    auto reference = co_await repository->storedReference(event.storageKey);
    if (!reference)
        co_return;
    auto applying = reference->applyEncodedUpdate(std::move(event.key), std::move(event.value));
    co_await std::move(applying);
}

Task<void> subscribeToUpdates(std::shared_ptr<IPCClient> client)
{
    std::weak_ptr<IPCClient> weakClient = client;
    std::function<Task<void>(SynchronizeDistributedUpdateEvent)> handler
        = [weakClient](SynchronizeDistributedUpdateEvent event) { return synchronizeUpdate(weakClient, std::move(event)); };
    platform::foundation::ErrorPointer failure;
    try {
        auto adding = client->addHandler<SynchronizeDistributedUpdateEvent>(
            platform::concurrency::TaskPriority::high, std::nullopt, std::move(handler));
        SubscriptionToken token = co_await std::move(adding);
        updateEventSubscriptions().mutateSync([&](ClientTable<UpdateSubscription>& table) {
            table[weakClient] = UpdateSubscription { std::move(token), std::nullopt };
        });
    } catch (...) {
        failure = platform::foundation::Error::current();
    }
    if (failure) {
        updateEventSubscriptions().mutateSync([&](ClientTable<UpdateSubscription>& table) { table.erase(weakClient); });
        DistributedEntityRepository::of(client)->logger()->log(
            *failure, std::string("Subscribing to entity updates failed; trying again at the next connection"));
    }
}

// Starts making the client's subscription unless it is made or being made
// already; false then. The task is filed in the same step, so that a first
// fetch that looks finds it.
bool startSubscription(const std::shared_ptr<IPCClient>& client)
{
    return updateEventSubscriptions().mutateSync([&](ClientTable<UpdateSubscription>& table) {
        dropReleasedClients(table);
        auto [entry, isNew] = table.try_emplace(client);
        if (isNew)
            entry->second.making = platform::concurrency::spawn([client]() { return subscribeToUpdates(client); });
        return isNew;
    });
}

Task<void> reconnectRefresh(std::weak_ptr<IPCClient> weakClient)
{
    auto client = weakClient.lock();
    if (!client)
        co_return;
    auto repository = DistributedEntityRepository::of(client);
    if (!startSubscription(client)) {
        // Requests that waited for this connection went before this handler:
        // a reference made by one of them was fetched after the connection's
        // subscriptions were in place, and a refresh would only report its
        // value a second time.
        repository->refreshAllReferences(client->currentConnectionGeneration());
        co_return;
    }
    // The earlier subscription failed: refresh once it is made again, so
    // that no update between the fetch and the subscription is missed, even
    // for a reference fetched over this connection. In a task of its own, so
    // that the handshake does not wait for it.
    auto refreshWhenSubscribed = [client, repository]() -> Task<void> {
        co_await repository->updateSubscriptionMade();
        co_await repository->refreshAll();
    };
    platform::concurrency::spawn(std::move(refreshWhenSubscribed));
}

} // namespace

Task<void> DistributedEntityRepository::updateSubscriptionMade()
{
    auto self = shared_from_this();
    auto making = updateEventSubscriptions().mutateSync(
        [&](ClientTable<UpdateSubscription>& table) -> std::optional<platform::concurrency::TaskHandle<void>> {
            auto entry = table.find(m_client);
            return entry == table.end() ? std::nullopt : entry->second.making;
        });
    // The task catches its failures; its end is all that counts here.
    if (making)
        co_await making->result();
}

void DistributedEntitiesRequestDomainDescriptor::setup(IPCClient& client)
{
    auto shared = std::static_pointer_cast<IPCClient>(client.shared_from_this());
    std::weak_ptr<IPCClient> weakClient = shared;
    IPCCore::Exposed exposed(shared);
    auto handlers = exposed.didEstablishConnectionHandlers();
    handlers.push_back([weakClient]() { return reconnectRefresh(weakClient); });
    exposed.setDidEstablishConnectionHandlers(std::move(handlers));

    startSubscription(shared);
}

std::shared_ptr<DistributedEntityRepository> DistributedEntityRepository::of(const std::shared_ptr<IPCClient>& client)
{
    return distributedEntityRepositories().mutateSync(
        [&](ClientTable<std::shared_ptr<DistributedEntityRepository>>& table) {
            dropReleasedClients(table);
            auto& repository = table[client];
            if (!repository)
                repository.reset(new DistributedEntityRepository(client));
            return repository;
        });
}

DistributedEntityRepository::DistributedEntityRepository(const std::shared_ptr<IPCClient>& client)
    : m_logger(IPCCore::ipcCoreDefault()->subLogger("DistributedEntityRepository", {}, true))
    , m_client(client)
{
}

Task<std::shared_ptr<DistributedInternalProtocol>> DistributedEntityRepository::storedReference(std::string storageKey)
{
    auto self = shared_from_this();
    co_return m_entityContainer.with([&storageKey](auto& references) -> std::shared_ptr<DistributedInternalProtocol> {
        auto entry = references.find(storageKey);
        return entry == references.end() ? nullptr : entry->second;
    });
}

Task<std::shared_ptr<DistributedInternalProtocol>> DistributedEntityRepository::storeIfAbsent(
    std::string storageKey, std::shared_ptr<DistributedInternalProtocol> reference, bool& wasStored)
{
    auto self = shared_from_this();
    co_return m_entityContainer.with([&](auto& references) {
        auto [entry, inserted] = references.try_emplace(storageKey, reference);
        wasStored = inserted;
        return entry->second;
    });
}

std::vector<std::shared_ptr<DistributedInternalProtocol>> DistributedEntityRepository::storedReferences(
    std::optional<std::uint64_t> exceptFetchedOver)
{
    return m_entityContainer.with([exceptFetchedOver](auto& stored) {
        std::vector<std::shared_ptr<DistributedInternalProtocol>> all;
        for (const auto& [key, reference] : stored) {
            if (reference->firstFetchConnection() != exceptFetchedOver)
                all.push_back(reference);
        }
        return all;
    });
}

void DistributedEntityRepository::refreshAllReferences(std::optional<std::uint64_t> exceptFetchedOver)
{
    // The references stored now, not when the task gets to run: one stored
    // later was made while this connection was up, and refreshing it would
    // only report its value again, possibly after newer updates.
    platform::concurrency::spawn(
        [self = shared_from_this(), references = storedReferences(exceptFetchedOver)]() {
            return self->refresh(references);
        });
}

Task<void> DistributedEntityRepository::refreshAll()
{
    auto self = shared_from_this();
    co_await refresh(storedReferences());
}

Task<void> DistributedEntityRepository::refresh(std::vector<std::shared_ptr<DistributedInternalProtocol>> references)
{
    auto self = shared_from_this();
    auto body = [&references](platform::concurrency::TaskGroup<void>& group) -> Task<void> {
        for (const auto& reference : references) {
            group.addTask([reference]() -> Task<void> {
                try {
                    co_await reference->refreshEntity();
                } catch (...) {
                    // A failed refresh is dropped: the next connection or
                    // update event brings the mirror up to date.
                }
            });
        }
        co_return;
    };
    co_await platform::concurrency::withTaskGroup<void>(std::move(body));
}

} // namespace IPCDistributed
