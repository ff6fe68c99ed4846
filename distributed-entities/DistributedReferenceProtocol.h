#pragma once

// DistributedReferenceProtocol<Entity>: what a program, and the reactive
// bridge, need of a client-side mirror: one change callback.
//
// DistributedInternalProtocol: what the client-side container needs of its
// mirrors without knowing their entity types: applying updates and
// refreshing. Internal to this library.
//
// The only conformer of both is `DistributedReference<Entity>`.

#include "distributed-entities/UnsafeKeyPathMutator.h"

#include "IPCCore/model/values/DynamicValue.h"

#include "platform/concurrency/Task.h"
#include "platform/foundation/Data.h"

#include <cstdint>
#include <functional>
#include <string>
#include <typeindex>

namespace IPCDistributed {

template<typename Entity>
class DistributedReferenceProtocol {
public:
    using EntityChange = std::function<void(const Entity&)>;

    virtual ~DistributedReferenceProtocol() = default;

    // Installs the one callback that receives the entity after every change
    // of the mirror, replacing the earlier one. The callback runs under the
    // reference's lock, synchronously, and may come from any thread.
    virtual platform::concurrency::Task<void> onEntityChange(EntityChange callback) = 0;
};

class DistributedInternalProtocol {
public:
    virtual ~DistributedInternalProtocol() = default;

    virtual const std::string& storageKey() const = 0;
    // The entity type, and its short name for type-mismatch errors.
    virtual std::type_index entityType() const = 0;
    virtual const std::string& entityTypeName() const = 0;
    // The generation of the client's connection (`IPCClient::currentConnectionGeneration`)
    // that carried the reference's first fetch.
    virtual std::uint64_t firstFetchConnection() const = 0;

    // Runs the mutator's writer on the mirror with `value` (an `AnyCodable`
    // in a dynamic value); a change is stored and reported to the change
    // callback, a rejected value changes nothing.
    virtual platform::concurrency::Task<void> applyUpdate(UnsafeKeyPathMutator mutator, IPCCore::DynamicValue value) = 0;

    // Fetches the entity again and stores it, reporting it to the change
    // callback even when it equals the old one. Throws `FailToLookup` when
    // the client is gone, or the fetch's error.
    virtual platform::concurrency::Task<void> refreshEntity() = 0;

    // Applies an update event's `key` and `value` (the JSON of an
    // `AnyCodable`): `UnknownError` for a key the entity does not publish,
    // the decoder's error for a value that does not decode.
    virtual platform::concurrency::Task<void> applyEncodedUpdate(std::string key, platform::foundation::Data value) = 0;
};

} // namespace IPCDistributed
