#pragma once

// UnsafeKeyPathMutator: writes a type-erased value into an entity through a
// writable key path, and says whether the entity changed. It is the unit of
// every remote update, on the serving side and on the clients alike.
//
// The writer takes the entity in a `DynamicValue`, which it replaces in
// place when it writes, and the new value as a `DynamicValue` holding an
// `AnyCodable` whose wrapped value has the property's type. An entity of
// another type, a value that is no `AnyCodable`, or an `AnyCodable` wrapping
// another type leaves the entity exactly as it was and returns false.
//
// For a property type with equality the writer compares first, unless made
// with `SkipEquatability::yes`: writing the current value then changes
// nothing and returns false. Otherwise it always writes and returns true.
//
//     UnsafeKeyPathMutator mutator(WritableKeyPath(&Entity::count, "count"));
//     DynamicValue entity = DynamicValue::make(Entity {});
//     mutator.write(entity, DynamicValue::make(erasedToAnyCodable(std::int64_t(3)))); // true
//
// Equality and hashing look at the key path alone. Stateless and immutable;
// the writer runs on the caller's thread, inside the caller's isolation.

#include "IPCCore/model/values/AnyCodable.h"
#include "IPCCore/model/key-paths/AnyKeyPath.h"
#include "IPCCore/model/values/DynamicValue.h"
#include "IPCCore/model/key-paths/KeyPath.h"

#include <concepts>
#include <cstddef>
#include <functional>
#include <utility>

namespace IPCDistributed {

enum class SkipEquatability { no, yes };

class UnsafeKeyPathMutator {
public:
    using Writer = std::function<bool(IPCCore::DynamicValue& entity, const IPCCore::DynamicValue& value)>;

    template<typename Root, typename Value>
    explicit UnsafeKeyPathMutator(
        const IPCCore::WritableKeyPath<Root, Value>& keyPath, SkipEquatability skipEquatability = SkipEquatability::no)
        : m_keyPath(keyPath)
        , m_valueType(&IPCCore::ValueType::of<Value>())
        , m_write(makeWriter(keyPath, skipEquatability))
    {
    }

    const IPCCore::AnyKeyPath& keyPath() const { return m_keyPath; }
    // The property's type: what a written `AnyCodable` must wrap.
    const IPCCore::ValueType& valueType() const { return *m_valueType; }

    // Writes `value` into `entity`; true when the entity changed.
    bool write(IPCCore::DynamicValue& entity, const IPCCore::DynamicValue& value) const { return m_write(entity, value); }

    friend bool operator==(const UnsafeKeyPathMutator& left, const UnsafeKeyPathMutator& right)
    {
        return left.m_keyPath == right.m_keyPath;
    }
    std::size_t hash() const { return m_keyPath.hash(); }

private:
    template<typename Root, typename Value>
    static Writer makeWriter(IPCCore::WritableKeyPath<Root, Value> keyPath, SkipEquatability skipEquatability)
    {
        bool compares = false;
        if constexpr (std::equality_comparable<Value>)
            compares = skipEquatability == SkipEquatability::no;
        return [keyPath = std::move(keyPath), compares](
                   IPCCore::DynamicValue& entity, const IPCCore::DynamicValue& value) {
            const Root* root = entity.getIf<Root>();
            const IPCCore::AnyCodable* codable = value.getIf<IPCCore::AnyCodable>();
            const Value* newValue = codable ? codable->get<Value>() : nullptr;
            if (!root || !newValue)
                return false;
            if constexpr (std::equality_comparable<Value>) {
                if (compares && keyPath.get(*root) == *newValue)
                    return false;
            }
            Root written = *root;
            keyPath.set(written, *newValue);
            entity = IPCCore::DynamicValue::make<Root>(std::move(written));
            return true;
        };
    }

    IPCCore::AnyKeyPath m_keyPath;
    const IPCCore::ValueType* m_valueType;
    Writer m_write;
};

} // namespace IPCDistributed

template<> struct std::hash<IPCDistributed::UnsafeKeyPathMutator> {
    std::size_t operator()(const IPCDistributed::UnsafeKeyPathMutator& mutator) const noexcept { return mutator.hash(); }
};
