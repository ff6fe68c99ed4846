#pragma once

// DistributedEntityKey: one key type per stored entity. The key type's name
// without its module is the storage key ("ApplicationManagementInterface.AppKey"
// names the storage "AppKey"); the key supplies the entity's default value
// and creates the serving side's storage.
//
//     struct CounterKey {
//         static constexpr std::string_view typeName = "Example.CounterKey";
//         using Entity = Counter;
//         static Counter defaultValue() { return Counter {}; }
//         static void registerType() { registerDistributedEntityKey<CounterKey>(); }
//     };
//
// A key may declare its own static `initializeMemory()`; otherwise the
// storage is a new `DistributedMemory<Entity>` holding `defaultValue()`.
//
// The registry of keys (`registeredDistributedEntityKeys`) is process-wide,
// created empty on first use and never emptied; every read and write holds
// its one lock, so a key registered while a serving domain runs is found by
// every later look-up. Registering a storage key again replaces the entry.

#include "distributed-entities/DistributedEntity.h"
#include "distributed-entities/DistributedMemory.h"
#include "distributed-entities/DistributedMemoryProtocol.h"

#include "IPCCore/model/TypeNames.h"

#include "platform/foundation/TypeName.h"

#include <concepts>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace IPCDistributed {

template<typename K>
concept DistributedEntityKey = platform::foundation::Named<K> && DistributedEntity<typename K::Entity> && requires {
    { K::defaultValue() } -> std::convertible_to<typename K::Entity>;
};

// The storage key of K: its unqualified type name.
template<DistributedEntityKey K> const std::string& storageKey()
{
    return IPCCore::unqualifiedTypeName<K>();
}

// A new storage for K: its own `initializeMemory()`, else a memory holding
// its default value. A new storage on every call.
template<DistributedEntityKey K> std::shared_ptr<DistributedMemoryProtocol> initializeMemory()
{
    if constexpr (requires {
                      { K::initializeMemory() } -> std::convertible_to<std::shared_ptr<DistributedMemoryProtocol>>;
                  })
        return K::initializeMemory();
    else
        return std::make_shared<DistributedMemory<typename K::Entity>>(K::defaultValue());
}

// One entry of the registry of keys.
struct RegisteredDistributedEntityKey {
    // The key type's qualified name.
    std::string qualifiedName;
    std::shared_ptr<DistributedMemoryProtocol> (*initializeMemory)();
};

namespace detail {
void registerDistributedEntityKey(const std::string& storageKey, RegisteredDistributedEntityKey key);
}

// Enters K under its storage key, replacing an earlier entry of that key.
template<DistributedEntityKey K> void registerDistributedEntityKey()
{
    detail::registerDistributedEntityKey(
        storageKey<K>(), RegisteredDistributedEntityKey { platform::foundation::qualifiedTypeName<K>(), &initializeMemory<K> });
}

// The key registered under `storageKey`, if any.
std::optional<RegisteredDistributedEntityKey> registeredDistributedEntityKey(std::string_view storageKey);

// A copy of the whole registry.
std::map<std::string, RegisteredDistributedEntityKey> registeredDistributedEntityKeys();

} // namespace IPCDistributed
