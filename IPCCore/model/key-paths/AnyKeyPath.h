#pragma once

// AnyKeyPath: a reference to a property, or a chain of properties, of a
// value type, with its root and value types erased.
//
// Key paths are made typed (`KeyPath<Root, Value>`, `WritableKeyPath`, see
// KeyPath.h) and held erased wherever the root is not known statically: in a
// `CodableKeyPath`, in the tables of distributed entities. Two key paths are
// equal, and hash alike, when they denote the same property chain of the same
// root type to the same value type, however they were made.
//
//     AnyKeyPath path = WritableKeyPath(&Event::progress, "progress");
//     path == WritableKeyPath(&Event::progress, "progress"); // true
//     path.read(DynamicValue::make(event));                  // the progress, as a dynamic value
//
// Immutable; copies share their state and may be used from any thread.

#include "IPCCore/model/values/DynamicValue.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <typeindex>
#include <vector>

namespace IPCCore {

namespace detail {

// One step of a chain: the property `name` of the type `owner`.
struct KeyPathComponent {
    std::type_index owner;
    std::string name;

    bool operator==(const KeyPathComponent&) const = default;
};

struct KeyPathStorage {
    virtual ~KeyPathStorage() = default;
    // The root's value of the property, or nothing when the root is of
    // another type.
    virtual std::optional<DynamicValue> read(const DynamicValue& root) const = 0;

    std::type_index rootType;
    std::type_index valueType;
    std::string rootName;
    bool isWritable = false;
    // Empty for the identity key path.
    std::vector<KeyPathComponent> components;

    KeyPathStorage(std::type_index root, std::type_index value, std::string rootName, bool writable,
        std::vector<KeyPathComponent> components)
        : rootType(root)
        , valueType(value)
        , rootName(std::move(rootName))
        , isWritable(writable)
        , components(std::move(components))
    {
    }
};

} // namespace detail

class AnyKeyPath {
public:
    std::type_index rootType() const { return m_storage->rootType; }
    std::type_index valueType() const { return m_storage->valueType; }
    bool isWritable() const { return m_storage->isWritable; }

    // The short name of the root type ("RequestProgressEvent").
    const std::string& rootTypeName() const { return m_storage->rootName; }
    // "\RequestProgressEvent.progress"; "\RequestProgressEvent.self" for the
    // identity key path.
    std::string description() const;

    // The property of `root` as a dynamic value of the property's type, or
    // nothing when `root` is not of the root type.
    std::optional<DynamicValue> read(const DynamicValue& root) const { return m_storage->read(root); }

    friend bool operator==(const AnyKeyPath& left, const AnyKeyPath& right);
    std::size_t hash() const;

protected:
    explicit AnyKeyPath(std::shared_ptr<const detail::KeyPathStorage> storage)
        : m_storage(std::move(storage))
    {
    }

    std::shared_ptr<const detail::KeyPathStorage> m_storage;
};

} // namespace IPCCore

template<> struct std::hash<IPCCore::AnyKeyPath> {
    std::size_t operator()(const IPCCore::AnyKeyPath& path) const noexcept { return path.hash(); }
};
