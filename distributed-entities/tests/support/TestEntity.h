/*
 * Defines Settings and Board, both with JSON coding fields and AnyCodable support, and BoardKey,
 * which names Board's storage and gives its default value. Board publishes typed writable key
 * paths and two tables. keyPath() maps a name to a mutator, and keyPathStringForKeyPath() is built
 * from it, so title appears in neither table. registerTestEntity must run before these types are
 * encoded or decoded by type name, or the key is looked up by name.
 */
#pragma once

// A small entity for the tests: a counter and a note that clients may
// write, a nested settings record whose whole value is always written, and a
// title that no client may write.

#include "distributed-entities/DistributedEntity.h"
#include "distributed-entities/DistributedEntityKey.h"

#include "IPCCore/model/values/AnyCodable.h"
#include "IPCCore/model/key-paths/KeyPath.h"

#include "platform/foundation/JSONCoding.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>

namespace IPCDistributed::testing {

struct Settings {
    // This name is what an encoded AnyCodable records as the value's type.
    static constexpr std::string_view typeName = "DistributedEntitiesTests.Settings";
    std::string theme;
    std::int64_t volume = 0;
    friend bool operator==(const Settings&, const Settings&) = default;
    // Pairs each JSON key with its member. The keys are the names written on the wire.
    static constexpr auto codingFields = std::tuple {
        platform::foundation::codingField("theme", &Settings::theme),
        platform::foundation::codingField("volume", &Settings::volume),
    };
    IPCCORE_ANY_CODABLE_SUPPORT(Settings)
};

struct Board {
    static constexpr std::string_view typeName = "DistributedEntitiesTests.Board";
    std::int64_t count = 0;
    std::string note;
    Settings settings;
    std::string title;
    friend bool operator==(const Board&, const Board&) = default;
    static constexpr auto codingFields = std::tuple {
        platform::foundation::codingField("count", &Board::count),
        platform::foundation::codingField("note", &Board::note),
        platform::foundation::codingField("settings", &Board::settings),
        platform::foundation::codingField("title", &Board::title),
    };
    IPCCORE_ANY_CODABLE_SUPPORT(Board)

    static IPCCore::WritableKeyPath<Board, std::int64_t> countPath() { return { &Board::count, "count" }; }
    static IPCCore::WritableKeyPath<Board, std::string> notePath() { return { &Board::note, "note" }; }
    static IPCCore::WritableKeyPath<Board, Settings> settingsPath() { return { &Board::settings, "settings" }; }
    // Appends volume to the settings path. The table publishes this path under "settings.volume".
    static IPCCore::WritableKeyPath<Board, std::int64_t> volumePath()
    {
        return settingsPath().appending(IPCCore::WritableKeyPath<Settings, std::int64_t>(&Settings::volume, "volume"));
    }
    static IPCCore::WritableKeyPath<Board, std::string> titlePath() { return { &Board::title, "title" }; }

    static const KeyPathMutatorTable& keyPath()
    {
        // Allocated on the first call and never freed, so the returned reference stays valid even
        // during static destruction.
        static const auto* const table = new KeyPathMutatorTable {
            { "count", UnsafeKeyPathMutator(countPath()) },
            { "note", UnsafeKeyPathMutator(notePath()) },
            { "settings", UnsafeKeyPathMutator(settingsPath(), SkipEquatability::yes) },
            { "settings.volume", UnsafeKeyPathMutator(volumePath()) },
        };
        return *table;
    }
    static const KeyPathStringTable& keyPathStringForKeyPath()
    {
        // Built from keyPath() on the first call, so any path added there is named here as well.
        static const auto* const table = new KeyPathStringTable(makeKeyPathStringTable(keyPath()));
        return *table;
    }
};

struct BoardKey {
    static constexpr std::string_view typeName = "DistributedEntitiesTests.BoardKey";
    using Entity = Board;
    // The tests treat count 0 and the empty note as the current values when checking that an equal
    // write reports no change.
    static Board defaultValue() { return Board { 0, "", Settings { "light", 5 }, "Board" }; }
    static void registerType() { registerDistributedEntityKey<BoardKey>(); }
};

// Registers the records and the key, as the entity's module would.
inline void registerTestEntity()
{
    Settings::registerType();
    Board::registerType();
    BoardKey::registerType();
}

} // namespace IPCDistributed::testing
