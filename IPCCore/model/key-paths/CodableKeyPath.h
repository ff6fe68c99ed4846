#pragma once

// CodableKeyPath: a key path that travels as its registered name.
//
// A key path itself cannot be sent, so a type whose key paths may travel
// (`KeyPathCodingSupport`: every event type) publishes a fixed table from
// names to key paths, and a process-wide key-path registry, filled from those
// tables, turns a received name back into the key path. A property is named
// "<Type>.<property>" (the type's short name without generic arguments); the
// whole value is "self".
//
//     struct ProgressEvent {
//         std::int64_t progress = 0;
//         static const CodableKeyPathTable& codableKeyPaths()
//         {
//             static const CodableKeyPathTable table = makeCodableKeyPathTable({
//                 CodableKeyPath(WritableKeyPath<ProgressEvent, ProgressEvent>::identity(), "self"),
//                 CodableKeyPath(WritableKeyPath(&ProgressEvent::progress, "progress"),
//                 "ProgressEvent.progress"),
//             });
//             return table;
//         }
//     };
//     registerKeyPathCoding<ProgressEvent>();
//     CodableKeyPath path(WritableKeyPath(&ProgressEvent::progress, "progress")); // named from the table
//     // JSON: "ProgressEvent.progress"; decoding that string gives the key path back.
//
// The registry is keyed by the name alone: tables that use one name share
// its entry and the last registration wins. Look-ups and registrations may
// run on any thread; a look-up that starts after `registerKeyPathCoding`
// has returned sees the whole table. A CodableKeyPath is immutable and is
// not equatable (its key path is).
//
// Failures (`CodableKeyPath::Error`, domain "IPCCore.CodableKeyPath.Error",
// code 0): naming a key path that its root's table does not hold; decoding
// a name that is not registered (the error's root is then empty). A JSON
// value that is not a string fails with the decoder's type mismatch.

#include "IPCCore/model/key-paths/AnyKeyPath.h"
#include "IPCCore/model/key-paths/KeyPath.h"

#include "platform/foundation/Error.h"
#include "platform/foundation/JSONCoding.h"
#include "platform/foundation/JSONReader.h"
#include "platform/foundation/JSONWriter.h"

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace IPCCore {

class CodableKeyPath;

using CodableKeyPathTable = std::unordered_map<std::string, CodableKeyPath>;

// A type whose key paths can travel: it publishes its name table.
template<typename T>
concept KeyPathCodingSupport = requires
{
    {
        T::codableKeyPaths()
        } -> std::convertible_to<const CodableKeyPathTable&>;
};

class CodableKeyPath {
public:
    class Error : public platform::foundation::Error {
    public:
        static constexpr std::string_view kDomain = "IPCCore.CodableKeyPath.Error";

        static Error unregisteredKeyPath(std::string path, std::string root);

        // The key path's description, or the name received when decoding.
        const std::string& path() const { return m_path; }
        // The short name of the key path's root type; empty when decoding.
        const std::string& root() const { return m_root; }

    private:
        Error(std::string path, std::string root);

        std::string m_path;
        std::string m_root;
    };

    // Pairs a key path with a name; checks nothing.
    CodableKeyPath(AnyKeyPath path, std::string name)
        : m_name(std::move(name))
        , m_wrapped(std::move(path))
    {
    }

    // Names the key path from its root type's table; fails with
    // `unregisteredKeyPath` when the table holds no equal key path.
    template<KeyPathCodingSupport Root, typename Value>
    explicit CodableKeyPath(const KeyPath<Root, Value>& path);

    const std::string& name() const { return m_name; }
    const AnyKeyPath& wrapped() const { return m_wrapped; }

    // "CodableKeyPath(name: "Event.progress", wrapped: \Event.progress)".
    std::string description() const;

    // Writes the name as a JSON string.
    void encode(platform::foundation::JSONWriter&) const;
    // Reads a name and looks it up in the registry.
    static CodableKeyPath decode(const platform::foundation::JSONReader&);

    // The registered key path of that name, if any.
    static std::optional<CodableKeyPath> registeredKeyPath(std::string_view name);
    // Enters every pair of the table into the registry, as one write.
    static void registerTable(const CodableKeyPathTable&);

private:
    std::string m_name;
    AnyKeyPath m_wrapped;
};

// A table keyed by each entry's own name.
CodableKeyPathTable makeCodableKeyPathTable(std::initializer_list<CodableKeyPath> entries);

// The table's key path for a name. A type may answer itself with a static
// `codableKeyPath(std::string_view)`; otherwise its table answers.
template<KeyPathCodingSupport T> std::optional<CodableKeyPath> codableKeyPath(std::string_view name)
{
    if constexpr (requires {
                      {
                          T::codableKeyPath(name)
                          } -> std::convertible_to<std::optional<CodableKeyPath>>;
                  }) {
        return T::codableKeyPath(name);
    } else {
        const CodableKeyPathTable& table = T::codableKeyPaths();
        auto entry = table.find(std::string(name));
        if (entry == table.end())
            return std::nullopt;
        return entry->second;
    }
}

// The name under which the table holds a key path equal to `path`. A type
// may answer itself with a static `keyPathName(const AnyKeyPath&)`.
template<KeyPathCodingSupport T> std::optional<std::string> keyPathName(const AnyKeyPath& path)
{
    if constexpr (requires {
                      {
                          T::keyPathName(path)
                          } -> std::convertible_to<std::optional<std::string>>;
                  }) {
        return T::keyPathName(path);
    } else {
        for (const auto& [name, entry] : T::codableKeyPaths()) {
            if (entry.wrapped() == path)
                return name;
        }
        return std::nullopt;
    }
}

// Enters the type's table into the key-path registry, unless the type
// provides its own static `registerKeyPathCoding()`.
template<KeyPathCodingSupport T> void registerKeyPathCoding()
{
    if constexpr (requires { T::registerKeyPathCoding(); })
        T::registerKeyPathCoding();
    else
        CodableKeyPath::registerTable(T::codableKeyPaths());
}

template<KeyPathCodingSupport Root, typename Value>
CodableKeyPath::CodableKeyPath(const KeyPath<Root, Value>& path)
    : m_name()
    , m_wrapped(path)
{
    std::optional<std::string> name = keyPathName<Root>(path);
    if (!name)
        throw Error::unregisteredKeyPath(path.description(), path.rootTypeName());
    m_name = std::move(*name);
}

} // namespace IPCCore

template<> struct platform::foundation::JSONCoding<IPCCore::CodableKeyPath> {
    static void encode(JSONWriter& writer, const IPCCore::CodableKeyPath& path) { path.encode(writer); }
    static IPCCore::CodableKeyPath decode(const JSONReader& reader)
    {
        return IPCCore::CodableKeyPath::decode(reader);
    }
};
