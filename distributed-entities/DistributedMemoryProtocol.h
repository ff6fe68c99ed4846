#pragma once

// DistributedMemoryProtocol: the serving side's storage of one entity, seen
// without its entity type. Its conformer is `DistributedMemory<Entity>`.
//
// Both operations run under the storage's own lock, one at a time, in the
// order they reach it. The tables are the entity type's, fixed for the life
// of the process.

#include "distributed-entities/DistributedEntity.h"
#include "distributed-entities/UnsafeKeyPathMutator.h"

#include "IPCCore/model/values/AnyCodable.h"

#include "platform/concurrency/Task.h"

#include <string>

namespace IPCDistributed {

class DistributedMemoryProtocol {
public:
    virtual ~DistributedMemoryProtocol() = default;

    // The current entity wrapped as an `AnyCodable` under the entity type's
    // qualified name.
    virtual platform::concurrency::Task<IPCCore::AnyCodable> erasedStorage() = 0;

    // Runs the mutator's writer on the stored entity with `value`, keeps
    // what it wrote, and says whether the entity changed. Never fails: a
    // value the writer rejects changes nothing.
    virtual platform::concurrency::Task<bool> update(UnsafeKeyPathMutator mutator, IPCCore::AnyCodable value) = 0;

    // The entity type's `keyPath()` and `keyPathStringForKeyPath()`.
    virtual const KeyPathMutatorTable& storageKeyPath() const = 0;
    virtual const KeyPathStringTable& storageKeyPathStringForKeyPath() const = 0;
};

} // namespace IPCDistributed
