#include "IPCCore/connection/events/EventProtocol.h"

#include "IPCCore/model/Atomic.h"

namespace IPCCore {

namespace {

Atomic<std::map<std::string, RegisteredEventType>>& registry()
{
    // Never destroyed: tasks still handling events at exit may look names up
    // while static objects are torn down.
    static auto* const table = new Atomic<std::map<std::string, RegisteredEventType>>();
    return *table;
}

} // namespace

std::string eventName(const DynamicValue& event)
{
    return platform::foundation::unqualifiedTypeName(event.type().qualifiedName());
}

namespace detail {

void registerEventType(const std::string& name, RegisteredEventType type)
{
    registry().mutate([&](auto& table) { table.try_emplace(name, std::move(type)); });
}

} // namespace detail

std::map<std::string, RegisteredEventType> registeredEventTypes()
{
    return registry().wrappedValue();
}

} // namespace IPCCore
