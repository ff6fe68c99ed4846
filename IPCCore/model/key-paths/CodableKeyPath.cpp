/*
 * Keeps the process-wide table that maps names to key paths behind `CodableKeyPath`.
 * `registerTable` writes a whole table under an exclusive lock. Look-ups and `decode` read under a
 * shared lock. `encode` writes only the name, and `decode` turns that name back into the key path
 * through the registry.
 */
#include "IPCCore/model/key-paths/CodableKeyPath.h"

#include <mutex>
#include <shared_mutex>

namespace IPCCore {

namespace {

// The process-wide table from name to key path. Each table registration is
// one write, so a look-up sees all of a table or none of it.
class KeyPathRegistry {
public:
    static KeyPathRegistry& shared()
    {
        // Never destroyed, so look-ups made during static destruction still find it.
        static KeyPathRegistry* const registry = new KeyPathRegistry();
        return *registry;
    }

    void enter(const CodableKeyPathTable& table)
    {
        std::unique_lock lock(m_mutex);
        // A name that is already present is replaced, so the last table registered for it wins.
        for (const auto& [name, path] : table)
            m_paths.insert_or_assign(name, path);
    }

    std::optional<CodableKeyPath> find(std::string_view name) const
    {
        std::shared_lock lock(m_mutex);
        // The map is keyed by `std::string`, so the view is copied to search it.
        auto entry = m_paths.find(std::string(name));
        if (entry == m_paths.end())
            return std::nullopt;
        // A copy is returned, so the caller keeps it after the lock is released.
        return entry->second;
    }

private:
    mutable std::shared_mutex m_mutex;
    std::unordered_map<std::string, CodableKeyPath> m_paths; // guarded by m_mutex
};

} // namespace

CodableKeyPath::Error::Error(std::string path, std::string root)
    : platform::foundation::Error(std::string(kDomain), 0)
    , m_path(std::move(path))
    , m_root(std::move(root))
{
}

CodableKeyPath::Error CodableKeyPath::Error::unregisteredKeyPath(std::string path, std::string root)
{
    return Error(std::move(path), std::move(root));
}

std::string CodableKeyPath::description() const
{
    return "CodableKeyPath(name: " + detail::quotedText(m_name) + ", wrapped: " + m_wrapped.description()
        + ")";
}

void CodableKeyPath::encode(platform::foundation::JSONWriter& writer) const
{
    writer.writeString(m_name);
}

CodableKeyPath CodableKeyPath::decode(const platform::foundation::JSONReader& reader)
{
    std::string_view name = reader.string();
    std::optional<CodableKeyPath> path = registeredKeyPath(name);
    if (!path)
        throw Error::unregisteredKeyPath(std::string(name), "");
    return std::move(*path);
}

std::optional<CodableKeyPath> CodableKeyPath::registeredKeyPath(std::string_view name)
{
    return KeyPathRegistry::shared().find(name);
}

void CodableKeyPath::registerTable(const CodableKeyPathTable& table)
{
    KeyPathRegistry::shared().enter(table);
}

CodableKeyPathTable makeCodableKeyPathTable(std::initializer_list<CodableKeyPath> entries)
{
    CodableKeyPathTable table;
    // If two entries share a name, the later one replaces the earlier.
    for (const CodableKeyPath& entry : entries)
        table.insert_or_assign(entry.name(), entry);
    return table;
}

} // namespace IPCCore
