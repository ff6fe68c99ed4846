/*
 * Keeps one process-wide table of registered event types, keyed by name, behind an `Atomic`
 * wrapper. Registration keeps the first entry for each name, and readers get a copy of the whole
 * table.
 */
#include "IPCCore/connection/EventProtocol.h"

#include "IPCCore/model/Atomic.h"

namespace IPCCore {

namespace {

Atomic<std::map<std::string, RegisteredEventType>>& registry()
{
    static Atomic<std::map<std::string, RegisteredEventType>> table;
    return table;
}

} // namespace

std::string eventName(const DynamicValue& event)
{
    // Strips the namespace from the value's qualified type name, so events match registered names
    // without their namespace.
    return platform::foundation::unqualifiedTypeName(event.type().qualifiedName());
}

namespace detail {

void registerEventType(const std::string& name, RegisteredEventType type)
{
    // `try_emplace` leaves an existing entry untouched, so a second registration under the same
    // name is ignored.
    registry().mutate([&](auto& table) { table.try_emplace(name, std::move(type)); });
}

} // namespace detail

std::map<std::string, RegisteredEventType> registeredEventTypes()
{
    return registry().wrappedValue();
}

} // namespace IPCCore
