/*
 * Keeps the process-wide map from wire name to ValueType: enter writes under the exclusive lock,
 * find reads under the shared lock, and logRegistration reports at verbose level through an
 * "AnyCodable" sub-logger. The registry and that logger are heap objects that are never freed, so
 * they outlive static destruction.
 */
#include "IPCCore/model/values/detail/TypeRegistry.h"

#include "IPCCore/model/RootLogger.h"

#include "logging/Logger.h"

#include <mutex>

namespace IPCCore::detail {

namespace {

const std::shared_ptr<Tracewell::Logger>& registryLogger()
{
    // Never destroyed, like the registry itself.
    static const auto* const logger
        = new std::shared_ptr<Tracewell::Logger>(ipcCoreDefault()->subLogger("AnyCodable", {}, true));
    return *logger;
}

} // namespace

TypeRegistry& TypeRegistry::shared()
{
    // Never destroyed: registrations and look-ups may come from static
    // destructors of other objects.
    static TypeRegistry* const registry = new TypeRegistry();
    return *registry;
}

void TypeRegistry::enter(const ValueType& type)
{
    std::unique_lock lock(m_mutex);
    // A later type with the same qualified name replaces the earlier entry.
    m_types.insert_or_assign(type.qualifiedName(), &type);
}

const ValueType* TypeRegistry::find(std::string_view name) const
{
    std::shared_lock lock(m_mutex);
    // The transparent hash and std::equal_to<> let a string_view be looked up without building a
    // std::string.
    auto entry = m_types.find(name);
    return entry == m_types.end() ? nullptr : entry->second;
}

void TypeRegistry::logRegistration(const ValueType& type) const
{
    registryLogger()->log(Tracewell::LogLevel::verbose,
        "registered type: " + type.shortName() + " for key " + type.qualifiedName());
}

} // namespace IPCCore::detail
