/*
 * Checks UUID text parsing and printing, and the two generators, random and unique. Both
 * generators must yield version-four identifiers that do not repeat, also across threads.
 */
#include "platform/foundation/UUID.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

using platform::foundation::UUID;

TEST(UUID, ReadsCanonicalTextInEitherCaseAndWritesUpperCase)
{
    auto uuid = UUID::fromString("e621e1f8-c36c-495a-93fc-0c247a3e6e5f");
    ASSERT_TRUE(uuid);
    EXPECT_EQ(uuid->uuidString(), "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
    // Parsing the upper-case output gives back an equal value, so printing and reading round-trip.
    EXPECT_EQ(UUID::fromString(uuid->uuidString()), uuid);
    EXPECT_EQ(UUID().uuidString(), "00000000-0000-0000-0000-000000000000");
}

TEST(UUID, RefusesAnythingButTheCanonicalForm)
{
    // Refused in turn: empty text, no hyphens, braces, a non-hex digit, a misplaced hyphen and a
    // trailing space.
    for (const char* text : { "", "E621E1F8C36C495A93FC0C247A3E6E5F", "{E621E1F8-C36C-495A-93FC-0C247A3E6E5F}",
             "E621E1F8-C36C-495A-93FC-0C247A3E6E5G", "E621E1F8-C36C-495A-93FC0-C247A3E6E5F",
             "E621E1F8-C36C-495A-93FC-0C247A3E6E5F " }) {
        EXPECT_FALSE(UUID::fromString(text)) << text;
    }
}

TEST(UUID, MakesDistinctVersionFourIdentifiers)
{
    for (auto make : { &UUID::random, &UUID::unique }) {
        std::set<UUID> seen;
        for (int i = 0; i < 100; ++i) {
            auto uuid = make();
            // The high four bits of byte 6 hold the version, 4, and the top two bits of byte 8
            // hold the variant, binary 10.
            EXPECT_EQ(uuid.bytes()[6] >> 4, 4);
            EXPECT_EQ(uuid.bytes()[8] >> 6, 2);
            seen.insert(uuid);
        }
        // A set holds each value once, so 100 entries means there was no repeat among the 100
        // made.
        EXPECT_EQ(seen.size(), 100u);
    }
}

TEST(UUID, UniqueIdentifiersOfDifferentThreadsDiffer)
{
    // Each thread seeds its own generator: seeded alike, fresh threads would
    // all repeat one sequence.
    constexpr int kThreads = 4;
    constexpr int kEach = 50;
    std::vector<std::vector<UUID>> made(kThreads);
    std::vector<std::thread> threads;
    for (int index = 0; index < kThreads; ++index) {
        threads.emplace_back([&made, index] {
            for (int i = 0; i < kEach; ++i)
                made[index].push_back(UUID::unique());
        });
    }
    for (auto& thread : threads)
        thread.join();
    std::set<UUID> seen;
    for (const auto& list : made)
        seen.insert(list.begin(), list.end());
    // All 200 identifiers from the four threads must be distinct.
    EXPECT_EQ(seen.size(), std::size_t(kThreads * kEach));
}
