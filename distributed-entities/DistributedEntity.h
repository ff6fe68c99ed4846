#pragma once

// DistributedEntity: a coded value record that one serving process keeps and
// client processes mirror. It publishes which of its properties clients may
// write, each under a fixed key-path string: the dotted chain of property
// names from the entity ("appsData.appsInfo").
//
// A conformer is an `AnyCodableSupport` record with two static tables that
// describe the same pairs:
//
//     struct Counter {
//         static constexpr std::string_view typeName = "Example.Counter";
//         std::int64_t count = 0;
//         static constexpr auto codingFields = std::tuple { codingField("count", &Counter::count) };
//         IPCCORE_ANY_CODABLE_SUPPORT(Counter)
//         static const KeyPathMutatorTable& keyPath();              // "count" -> its mutator
//         static const KeyPathStringTable& keyPathStringForKeyPath(); // makeKeyPathStringTable(keyPath())
//     };
//
// A property missing from the tables cannot be written through the IPC
// layer. Build each table once (a function-local static) and never change it.

#include "distributed-entities/UnsafeKeyPathMutator.h"

#include "IPCCore/model/values/AnyCodable.h"
#include "IPCCore/model/values/AnyCodableSupport.h"
#include "IPCCore/model/key-paths/AnyKeyPath.h"

#include <concepts>
#include <string>
#include <unordered_map>

namespace IPCDistributed {

using KeyPathMutatorTable = std::unordered_map<std::string, UnsafeKeyPathMutator>;
using KeyPathStringTable = std::unordered_map<IPCCore::AnyKeyPath, std::string>;

template<typename E>
concept DistributedEntity = IPCCore::AnyCodableSupport<E> && std::copy_constructible<E> && requires {
    { E::keyPath() } -> std::same_as<const KeyPathMutatorTable&>;
    { E::keyPathStringForKeyPath() } -> std::same_as<const KeyPathStringTable&>;
};

// The reverse of a mutator table: each mutator's key path to its string.
KeyPathStringTable makeKeyPathStringTable(const KeyPathMutatorTable& keyPath);

} // namespace IPCDistributed
