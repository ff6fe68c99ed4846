#pragma once

// DistributedMemory<Entity>: the actor that owns one entity on the serving
// side and changes it through key paths.
//
// Every operation hops onto the memory's actor (a strand over the shared
// pool), so reads and updates run one at a time, in the order they reach it.
// The memory must outlive every operation awaited on it; the serving domain
// holds its memories for its own life.
//
//     auto memory = std::make_shared<DistributedMemory<Counter>>(Counter {});
//     bool changed = co_await memory->update(WritableKeyPath(&Counter::count, "count"), std::int64_t(3));
//     Counter now = co_await memory->getStorage();

#include "distributed-entities/DistributedEntity.h"
#include "distributed-entities/DistributedMemoryProtocol.h"

#include "IPCCore/model/DynamicValue.h"
#include "IPCCore/model/KeyPath.h"

#include "platform/concurrency/Actor.h"
#include "platform/concurrency/Task.h"

#include <concepts>
#include <utility>

namespace IPCDistributed {

template<DistributedEntity Entity>
class DistributedMemory final : public DistributedMemoryProtocol {
public:
    explicit DistributedMemory(Entity storage)
        : m_storage(std::move(storage))
    {
    }

    DistributedMemory(const DistributedMemory&) = delete;
    DistributedMemory& operator=(const DistributedMemory&) = delete;

    // A copy of the stored entity.
    platform::concurrency::Task<Entity> getStorage()
    {
        co_return co_await m_storage.run([](Entity& storage) { return storage; });
    }

    platform::concurrency::Task<IPCCore::AnyCodable> erasedStorage() override
    {
        co_return co_await m_storage.run([](Entity& storage) { return IPCCore::erasedToAnyCodable(storage); });
    }

    platform::concurrency::Task<bool> update(UnsafeKeyPathMutator mutator, IPCCore::AnyCodable value) override
    {
        co_return co_await m_storage.run([&mutator, &value](Entity& storage) {
            IPCCore::DynamicValue erased = IPCCore::DynamicValue::make<Entity>(storage);
            bool changed = mutator.write(erased, IPCCore::DynamicValue::make<IPCCore::AnyCodable>(value));
            if (changed)
                storage = *erased.getIf<Entity>();
            return changed;
        });
    }

    // Writes `value` at `keyPath`. For a value type with equality it returns
    // false, writing nothing, when the stored value already equals it;
    // otherwise it always writes and returns true.
    template<IPCCore::AnyCodableSupport Value>
    platform::concurrency::Task<bool> update(IPCCore::WritableKeyPath<Entity, Value> keyPath, Value value)
    {
        co_return co_await m_storage.run([&keyPath, &value](Entity& storage) {
            if constexpr (std::equality_comparable<Value>) {
                if (keyPath.get(storage) == value)
                    return false;
            }
            keyPath.set(storage, value);
            return true;
        });
    }

    // The stored value at `keyPath`.
    template<typename Value>
    platform::concurrency::Task<Value> subscript(IPCCore::KeyPath<Entity, Value> keyPath)
    {
        co_return co_await m_storage.run([&keyPath](Entity& storage) { return keyPath.get(storage); });
    }

    const KeyPathMutatorTable& storageKeyPath() const override { return Entity::keyPath(); }
    const KeyPathStringTable& storageKeyPathStringForKeyPath() const override
    {
        return Entity::keyPathStringForKeyPath();
    }

private:
    platform::concurrency::Actor<Entity> m_storage;
};

} // namespace IPCDistributed
