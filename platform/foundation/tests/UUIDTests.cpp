#include "platform/foundation/UUID.h"

#include <gtest/gtest.h>

#include <set>

using platform::foundation::UUID;

TEST(UUID, ReadsCanonicalTextInEitherCaseAndWritesUpperCase)
{
    auto uuid = UUID::fromString("e621e1f8-c36c-495a-93fc-0c247a3e6e5f");
    ASSERT_TRUE(uuid);
    EXPECT_EQ(uuid->uuidString(), "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
    EXPECT_EQ(UUID::fromString(uuid->uuidString()), uuid);
    EXPECT_EQ(UUID().uuidString(), "00000000-0000-0000-0000-000000000000");
}

TEST(UUID, RefusesAnythingButTheCanonicalForm)
{
    for (const char* text : { "", "E621E1F8C36C495A93FC0C247A3E6E5F", "{E621E1F8-C36C-495A-93FC-0C247A3E6E5F}",
             "E621E1F8-C36C-495A-93FC-0C247A3E6E5G", "E621E1F8-C36C-495A-93FC0-C247A3E6E5F",
             "E621E1F8-C36C-495A-93FC-0C247A3E6E5F " }) {
        EXPECT_FALSE(UUID::fromString(text)) << text;
    }
}

TEST(UUID, MakesDistinctVersionFourIdentifiers)
{
    std::set<UUID> seen;
    for (int i = 0; i < 100; ++i) {
        auto uuid = UUID::random();
        EXPECT_EQ(uuid.bytes()[6] >> 4, 4);
        EXPECT_EQ(uuid.bytes()[8] >> 6, 2);
        seen.insert(uuid);
    }
    EXPECT_EQ(seen.size(), 100u);
}
