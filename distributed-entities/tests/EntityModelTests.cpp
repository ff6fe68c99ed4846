// Mutators, entity tables and the registry of keys.

#include "distributed-entities/DistributedEntitiesRequestDomain.h"
#include "distributed-entities/DistributedEntityKey.h"
#include "distributed-entities/DistributedMemory.h"
#include "distributed-entities/tests/support/TestEntity.h"

#include "platform/concurrency/BlockingBridge.h"

#include <gtest/gtest.h>

#include <thread>
#include <unordered_set>

using namespace IPCDistributed;
using namespace IPCDistributed::testing;
using IPCCore::DynamicValue;
using IPCCore::erasedToAnyCodable;
using platform::concurrency::runBlocking;

namespace {

// Wraps the AnyCodable in a DynamicValue, the form that write takes. The last case in the table
// passes a bare int64 instead, to show that it is refused.
DynamicValue wrapped(IPCCore::AnyCodable value)
{
    return DynamicValue::make<IPCCore::AnyCodable>(std::move(value));
}

// Each case starts from a fresh copy of the default board, where count is 0. A comparing mutator
// writes and reports a change only when the value differs. With SkipEquatability::yes it reports a
// change even when the value equals the current one. A value of the wrong type is refused, and so
// is a bare value that is not an AnyCodable; the board is left as it was.
TEST(UnsafeKeyPathMutator, WritesOrRefusesByItsKindAndTheValueGiven)
{
    const Board start = BoardKey::defaultValue();
    struct Case {
        const char* name;
        UnsafeKeyPathMutator mutator;
        DynamicValue value;
        bool changes;
        Board expected;
    };
    Board counted = start;
    counted.count = 4;
    Board louder = start;
    louder.settings.volume = 7;
    // The string "4" does not fit the int64 count, so it is refused rather than converted. The
    // nested case writes through settings.volume and leaves the rest of settings untouched.
    const std::vector<Case> cases {
        { "comparing, new value", UnsafeKeyPathMutator(Board::countPath()), wrapped(erasedToAnyCodable(std::int64_t(4))), true, counted },
        { "comparing, current value", UnsafeKeyPathMutator(Board::countPath()), wrapped(erasedToAnyCodable(std::int64_t(0))), false, start },
        { "skipping equatability, current value", UnsafeKeyPathMutator(Board::countPath(), SkipEquatability::yes),
            wrapped(erasedToAnyCodable(std::int64_t(0))), true, start },
        { "always writing, current value", UnsafeKeyPathMutator(Board::settingsPath(), SkipEquatability::yes),
            wrapped(erasedToAnyCodable(start.settings)), true, start },
        { "nested key path", UnsafeKeyPathMutator(Board::volumePath()), wrapped(erasedToAnyCodable(std::int64_t(7))), true, louder },
        { "value of another type", UnsafeKeyPathMutator(Board::countPath()), wrapped(erasedToAnyCodable(std::string("4"))), false, start },
        { "value not an AnyCodable", UnsafeKeyPathMutator(Board::countPath()), DynamicValue::make<std::int64_t>(4), false, start },
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // A new DynamicValue for each case, so one case's write cannot carry into the next.
        DynamicValue entity = DynamicValue::make<Board>(start);
        EXPECT_EQ(testCase.mutator.write(entity, testCase.value), testCase.changes);
        // If this fails the DynamicValue no longer holds a Board, and dereferencing it on the next
        // line would not be meaningful.
        ASSERT_NE(entity.getIf<Board>(), nullptr);
        EXPECT_EQ(*entity.getIf<Board>(), testCase.expected);
    }

    // The entity holds a Settings rather than a Board, so a Board key path cannot apply. The write
    // is refused and the Settings is left unchanged.
    DynamicValue notABoard = DynamicValue::make<Settings>(start.settings);
    EXPECT_FALSE(UnsafeKeyPathMutator(Board::countPath()).write(notABoard, wrapped(erasedToAnyCodable(std::int64_t(4)))));
    EXPECT_EQ(*notABoard.getIf<Settings>(), start.settings);
}

// Equality and hash look only at the key path, not at SkipEquatability. Two mutators for the same
// path are therefore the same set element, and the set keeps one of them.
TEST(UnsafeKeyPathMutator, IsIdentifiedByItsKeyPathAlone)
{
    UnsafeKeyPathMutator comparing(Board::countPath());
    UnsafeKeyPathMutator writing(Board::countPath(), SkipEquatability::yes);
    EXPECT_EQ(comparing, writing);
    EXPECT_EQ(comparing.hash(), writing.hash());
    EXPECT_NE(comparing, UnsafeKeyPathMutator(Board::notePath()));
    std::unordered_set<UnsafeKeyPathMutator> set { comparing, writing };
    EXPECT_EQ(set.size(), 1u);
}

// The string table is derived from keyPath(), so every published name maps back from its mutator's
// path. title is not published, so it has no name.
TEST(DistributedEntity, TablesDescribeTheSamePairs)
{
    const auto& strings = Board::keyPathStringForKeyPath();
    ASSERT_EQ(strings.size(), Board::keyPath().size());
    for (const auto& [name, mutator] : Board::keyPath())
        EXPECT_EQ(strings.at(mutator.keyPath()), name);
    EXPECT_EQ(strings.at(Board::volumePath()), "settings.volume");
    EXPECT_FALSE(strings.contains(Board::titlePath()));
}

// These two keys differ only in the part before the dot. Registration files a key under the part
// after it, so they collide.
struct FirstKey {
    static constexpr std::string_view typeName = "FirstModule.SharedNameKey";
    using Entity = Board;
    static Board defaultValue() { return Board { 1, "first", {}, "" }; }
};
struct SecondKey {
    static constexpr std::string_view typeName = "SecondModule.SharedNameKey";
    using Entity = Board;
    static Board defaultValue() { return Board { 2, "second", {}, "" }; }
};

// storageKey drops the module prefix, so DistributedEntitiesTests.BoardKey becomes BoardKey.
// Registering the same key twice leaves one entry. A different key with the same short name
// replaces the earlier entry.
TEST(DistributedEntityKey, RegistersUnderItsNameWithoutModuleAndTheLaterRegistrationWins)
{
    EXPECT_EQ(storageKey<BoardKey>(), "BoardKey");
    registerDistributedEntityKey<FirstKey>();
    registerDistributedEntityKey<FirstKey>();
    EXPECT_EQ(registeredDistributedEntityKeys().count("SharedNameKey"), 1u);
    EXPECT_EQ(registeredDistributedEntityKey("SharedNameKey")->qualifiedName, "FirstModule.SharedNameKey");

    registerDistributedEntityKey<SecondKey>();
    auto entry = registeredDistributedEntityKey("SharedNameKey");
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->qualifiedName, "SecondModule.SharedNameKey");
    // Each call makes a new storage holding the key's default value.
    auto memory = entry->initializeMemory();
    // Two calls give two distinct storages.
    EXPECT_NE(memory, entry->initializeMemory());
    // The storage starts from SecondKey's default value, whose note is "second".
    EXPECT_EQ(runBlocking(memory->erasedStorage()).get<Board>()->note, "second");
    EXPECT_FALSE(registeredDistributedEntityKey("NoSuchKey"));
}

struct RacingKey {
    static constexpr std::string_view typeName = "DistributedEntitiesTests.RacingKey";
    using Entity = Board;
    static Board defaultValue() { return {}; }
};

// A reader thread keeps looking the key up while it is being registered. After registration
// returns, a lookup on this thread must find the key.
TEST(DistributedEntityKey, AKeyRegisteredWhileOthersLookUpIsFoundByEveryLaterLookUp)
{
    std::atomic<bool> stop { false };
    std::thread reader([&] {
        while (!stop)
            registeredDistributedEntityKey("RacingKey");
    });
    registerDistributedEntityKey<RacingKey>();
    EXPECT_TRUE(registeredDistributedEntityKey("RacingKey"));
    // stop is set only after the check, so the reader's lookups overlap the registration.
    stop = true;
    reader.join();
}

// Writing the current count 0 reports no change, and writing 2 reports one. The unsafe mutator
// refuses a string for count. Count staying at 2 shows that the refused write left the storage
// alone.
TEST(DistributedMemory, UpdatesThroughKeyPathsComparingWhereTheValueHasEquality)
{
    DistributedMemory<Board> memory(BoardKey::defaultValue());
    EXPECT_FALSE(runBlocking(memory.update(Board::countPath(), std::int64_t(0))));
    EXPECT_TRUE(runBlocking(memory.update(Board::countPath(), std::int64_t(2))));
    EXPECT_EQ(runBlocking(memory.subscript(IPCCore::KeyPath<Board, std::int64_t>(Board::countPath()))), 2);

    EXPECT_FALSE(runBlocking(memory.update(UnsafeKeyPathMutator(Board::countPath()), erasedToAnyCodable(std::string("x")))));
    EXPECT_TRUE(runBlocking(memory.update(UnsafeKeyPathMutator(Board::notePath()), erasedToAnyCodable(std::string("x")))));
    EXPECT_EQ(runBlocking(memory.getStorage()).note, "x");
    EXPECT_EQ(runBlocking(memory.getStorage()).count, 2);
}

} // namespace
