#pragma once

// DistributedMemory<Entity>: owns one entity on the serving side and changes
// it through key paths.
//
// The entity sits behind a lock: reads and updates run one at a time, on the
// calling thread, without the two thread hand-offs an actor's hop costs on
// every update. Bodies are short and never suspend. The serving domain holds
// its memories for its own life.
//
//     auto memory = std::make_shared<DistributedMemory<Counter>>(Counter {});
//     bool changed = co_await memory->update(WritableKeyPath(&Counter::count, "count"), std::int64_t(3));
//     Counter now = co_await memory->getStorage();

#include "distributed-entities/DistributedEntity.h"
#include "distributed-entities/DistributedMemoryProtocol.h"
#include "distributed-entities/detail/Guarded.h"

#include "IPCCore/model/values/DynamicValue.h"
#include "IPCCore/model/key-paths/KeyPath.h"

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
        co_return m_storage.with([](Entity& storage) { return storage; });
    }

    platform::concurrency::Task<IPCCore::AnyCodable> erasedStorage() override
    {
        co_return m_storage.with([](Entity& storage) { return IPCCore::erasedToAnyCodable(storage); });
    }

    platform::concurrency::Task<bool> update(UnsafeKeyPathMutator mutator, IPCCore::AnyCodable value) override
    {
        co_return m_storage.with([&mutator, &value](Entity& storage) {
            IPCCore::DynamicValue erased = IPCCore::DynamicValue::make<Entity>(storage);
            bool changed = mutator.write(erased, IPCCore::DynamicValue::make<IPCCore::AnyCodable>(value));
            if (changed)
                storage = std::move(*erased.getIf<Entity>());
            return changed;
        });
    }

    // Writes `value` at `keyPath`. For a value type with equality it returns
    // false, writing nothing, when the stored value already equals it;
    // otherwise it always writes and returns true.
    template<IPCCore::AnyCodableSupport Value>
    platform::concurrency::Task<bool> update(IPCCore::WritableKeyPath<Entity, Value> keyPath, Value value)
    {
        co_return m_storage.with([&keyPath, &value](Entity& storage) {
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
        co_return m_storage.with([&keyPath](Entity& storage) { return keyPath.get(storage); });
    }

    const KeyPathMutatorTable& storageKeyPath() const override { return Entity::keyPath(); }
    const KeyPathStringTable& storageKeyPathStringForKeyPath() const override
    {
        return Entity::keyPathStringForKeyPath();
    }

private:
    detail::Guarded<Entity> m_storage;
};

} // namespace IPCDistributed
