/*
 * Gives the update event its key-path coding. Its four key paths are built once and never freed. A
 * table maps each path's name to the path, and a reverse lookup scans the paths in order.
 * registerType enters the event and its key-path coding into the platform's registries.
 */
#include "distributed-entities/SynchronizeDistributedUpdateEvent.h"

#include <array>
#include <utility>

namespace IPCDistributed {

using IPCCore::CodableKeyPath;
using IPCCore::WritableKeyPath;
using Event = SynchronizeDistributedUpdateEvent;

namespace {

const std::array<CodableKeyPath, 4>& orderedKeyPaths()
{
    // Never destroyed: event tasks may still read it during exit.
    static const auto* const paths = new std::array<CodableKeyPath, 4> {
        CodableKeyPath(WritableKeyPath<Event, Event>::identity(), "self"),
        CodableKeyPath(WritableKeyPath(&Event::storageKey, "storageKey"), "SynchronizeDistributedUpdateEvent.storageKey"),
        CodableKeyPath(WritableKeyPath(&Event::key, "key"), "SynchronizeDistributedUpdateEvent.key"),
        CodableKeyPath(WritableKeyPath(&Event::value, "value"), "SynchronizeDistributedUpdateEvent.value"),
    };
    return *paths;
}

} // namespace

const IPCCore::CodableKeyPathTable& SynchronizeDistributedUpdateEvent::codableKeyPaths()
{
    // Filled from the ordered paths on first call and never freed, like the paths themselves, so
    // readers during exit still find it.
    static const auto* const table = [] {
        auto* made = new IPCCore::CodableKeyPathTable();
        for (const auto& path : orderedKeyPaths())
            made->emplace(path.name(), path);
        return made;
    }();
    return *table;
}

std::optional<std::string> SynchronizeDistributedUpdateEvent::keyPathName(const IPCCore::AnyKeyPath& path)
{
    // A linear scan over the four entries, so the first equal path wins; a path that matches none
    // yields nullopt.
    for (const auto& entry : orderedKeyPaths()) {
        if (entry.wrapped() == path)
            return entry.name();
    }
    return std::nullopt;
}

void SynchronizeDistributedUpdateEvent::registerType()
{
    IPCCore::registerEvent<SynchronizeDistributedUpdateEvent>();
    IPCCore::registerKeyPathCoding<SynchronizeDistributedUpdateEvent>();
}

} // namespace IPCDistributed
