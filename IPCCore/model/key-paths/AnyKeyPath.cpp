/*
 * Implements the description, equality and hash of type-erased key paths from their shared
 * storage.
 */
#include "IPCCore/model/key-paths/AnyKeyPath.h"

namespace IPCCore {

std::string AnyKeyPath::description() const
{
    // For example, root "Event" with components progress and done gives "\Event.progress.done".
    std::string text = "\\" + m_storage->rootName;
    if (m_storage->components.empty())
        return text + ".self";
    for (const auto& component : m_storage->components)
        text += "." + component.name;
    return text;
}

bool operator==(const AnyKeyPath& left, const AnyKeyPath& right)
{
    // Copies share storage, so the same pointer settles equality without comparing components.
    if (left.m_storage == right.m_storage)
        return true;
    const auto& a = *left.m_storage;
    const auto& b = *right.m_storage;
    // The root's display name and whether the path is writable are not compared. Hashing uses the
    // same fields, so equal paths hash alike.
    return a.rootType == b.rootType && a.valueType == b.valueType && a.components == b.components;
}

std::size_t AnyKeyPath::hash() const
{
    std::size_t seed = detail::combineHash(m_storage->rootType.hash_code(), m_storage->valueType.hash_code());
    for (const auto& component : m_storage->components)
        seed = detail::combineHash(
            detail::combineHash(seed, component.owner.hash_code()), std::hash<std::string>()(component.name));
    return seed;
}

} // namespace IPCCore
