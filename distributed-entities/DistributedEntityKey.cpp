/*
 * Keeps the process-wide registry of entity keys: one map from storage key to entry, behind one
 * mutex that each registration, single look-up and full copy takes. The registry is made on first
 * use and never freed.
 */
#include "distributed-entities/DistributedEntityKey.h"

#include <mutex>

namespace IPCDistributed {

namespace {

struct KeyRegistry {
    std::mutex mutex;
    // The transparent comparator lets find take a string_view without building a std::string
    // first.
    std::map<std::string, RegisteredDistributedEntityKey, std::less<>> keys; // guarded by mutex
};

KeyRegistry& keyRegistry()
{
    // Never destroyed: serving tasks may still look keys up during exit.
    static KeyRegistry* const registry = new KeyRegistry();
    return *registry;
}

} // namespace

namespace detail {

void registerDistributedEntityKey(const std::string& storageKey, RegisteredDistributedEntityKey key)
{
    auto& registry = keyRegistry();
    std::lock_guard lock(registry.mutex);
    // Registering a storage key that is already present overwrites its entry instead of failing.
    registry.keys.insert_or_assign(storageKey, std::move(key));
}

} // namespace detail

std::optional<RegisteredDistributedEntityKey> registeredDistributedEntityKey(std::string_view storageKey)
{
    auto& registry = keyRegistry();
    std::lock_guard lock(registry.mutex);
    auto entry = registry.keys.find(storageKey);
    if (entry == registry.keys.end())
        return std::nullopt;
    // The entry is copied out while the lock is still held, so a later replacement of the key
    // cannot change what the caller got.
    return entry->second;
}

std::map<std::string, RegisteredDistributedEntityKey> registeredDistributedEntityKeys()
{
    auto& registry = keyRegistry();
    std::lock_guard lock(registry.mutex);
    // A snapshot under the lock: keys registered after the call returns do not appear in it.
    return { registry.keys.begin(), registry.keys.end() };
}

} // namespace IPCDistributed
