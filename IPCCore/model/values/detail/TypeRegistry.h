#pragma once

#include "IPCCore/model/values/ValueType.h"

#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace Tracewell {
class Logger;
}

namespace IPCCore::detail {

// The process-wide table from type name to type behind `AnyCodable`.
// Look-ups share the lock and run concurrently; each entry is written alone,
// so a look-up never sees a half-written table, and one that starts after
// `enter` has returned sees the entry.
class TypeRegistry {
public:
    static TypeRegistry& shared();

    void enter(const ValueType&);
    const ValueType* find(std::string_view name) const;
    void logRegistration(const ValueType&) const;

private:
    struct NameHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view name) const { return std::hash<std::string_view>()(name); }
    };

    mutable std::shared_mutex m_mutex;
    std::unordered_map<std::string, const ValueType*, NameHash, std::equal_to<>>
        m_types; // guarded by m_mutex
};

} // namespace IPCCore::detail
