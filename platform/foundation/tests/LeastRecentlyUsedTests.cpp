#include "platform/foundation/LeastRecentlyUsed.h"

#include <gtest/gtest.h>

#include <string>

using platform::foundation::LeastRecentlyUsed;

namespace {

std::string kept(LeastRecentlyUsed<std::string, int>& cache, const std::string& keys)
{
    std::string found;
    for (char key : keys)
        if (cache.find(std::string(1, key)))
            found += key;
    return found;
}

} // namespace

// A look-up keeps a value longer; what passes the limit goes in the order
// of last use, by cost, and a value dearer than the limit is never kept.
TEST(LeastRecentlyUsed, DropsTheValuesUsedLongestAgoOnceTheCostPassesTheLimit)
{
    LeastRecentlyUsed<std::string, int> cache(10);
    cache.insert("a", 1, 4);
    cache.insert("b", 2, 4);
    ASSERT_NE(cache.find("a"), nullptr);
    EXPECT_EQ(*cache.find("a"), 1);
    cache.insert("c", 3, 4); // 12 > 10: "b" was used longest ago
    EXPECT_EQ(cache.count(), 2u);
    EXPECT_EQ(cache.cost(), 8u);
    EXPECT_EQ(kept(cache, "abc"), "ac");

    cache.insert("d", 4, 11);
    EXPECT_EQ(kept(cache, "acd"), "ac") << "dearer than the limit: not kept, nothing dropped";

    cache.insert("e", 5, 10); // takes the whole limit: everything else goes
    EXPECT_EQ(kept(cache, "ace"), "e");
    EXPECT_EQ(cache.cost(), 10u);

    cache.clear();
    EXPECT_EQ(cache.count(), 0u);
    EXPECT_EQ(cache.cost(), 0u);
    EXPECT_EQ(cache.find("e"), nullptr);
}
