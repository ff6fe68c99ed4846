/*
 * Turns a mutator table into its reverse, from each mutator's key path back to the published
 * string that names it.
 */
#include "distributed-entities/DistributedEntity.h"

namespace IPCDistributed {

KeyPathStringTable makeKeyPathStringTable(const KeyPathMutatorTable& keyPath)
{
    KeyPathStringTable table;
    // If two names share one key path, emplace keeps whichever the unordered table yields first
    // and drops the other.
    for (const auto& [name, mutator] : keyPath)
        table.emplace(mutator.keyPath(), name);
    return table;
}

} // namespace IPCDistributed
