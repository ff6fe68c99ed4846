/*
 * Checks UserInfoValue, the variant held by user info maps: which kind each input becomes, how
 * values compare, and how they describe themselves.
 */
#include "platform/foundation/UserInfo.h"

#include "platform/foundation/Error.h"

#include <gtest/gtest.h>

using namespace platform::foundation;

TEST(UserInfoValue, StoresEachKindOfTheClosedSet)
{
    EXPECT_TRUE(UserInfoValue("text").is<std::string>());
    EXPECT_TRUE(UserInfoValue(std::string_view("text")).is<std::string>());
    // Every integer, signed or unsigned, is stored as std::int64_t, and text in either form as
    // std::string.
    EXPECT_TRUE(UserInfoValue(7).is<std::int64_t>());
    EXPECT_TRUE(UserInfoValue(7u).is<std::int64_t>());
    EXPECT_TRUE(UserInfoValue(std::int64_t(7)).is<std::int64_t>());
    EXPECT_TRUE(UserInfoValue(true).is<bool>());
    EXPECT_TRUE(UserInfoValue(2.5).is<double>());
    EXPECT_TRUE(UserInfoValue(Data { 1, 2 }).is<Data>());
    EXPECT_TRUE(UserInfoValue(Date(5)).is<Date>());
    EXPECT_TRUE(UserInfoValue(*URL::fromString("https://a.b/")).is<URL>());
    EXPECT_TRUE(UserInfoValue(UserInfoValue::List { 1, "a" }).is<UserInfoValue::List>());
    EXPECT_TRUE(UserInfoValue(UserInfo { { "k", 1 } }).is<UserInfo>());
    EXPECT_TRUE(UserInfoValue(Error::make(Error("D", 1))).is<ErrorPointer>());
    EXPECT_EQ(*UserInfoValue(-3).getIf<std::int64_t>(), -3);
    // getIf gives a pointer only for the stored kind and does not convert an integer to a double.
    EXPECT_EQ(UserInfoValue(-3).getIf<double>(), nullptr);
}

TEST(UserInfoValue, ComparesErrorsByDomainCodeAndUserInfo)
{
    auto a = Error::make(Error("D", 1, { { "k", 1 } }));
    auto same = Error::make(Error("D", 1, { { "k", 1 } }));
    auto otherInfo = Error::make(Error("D", 1, { { "k", 2 } }));
    auto otherCode = Error::make(Error("D", 2, { { "k", 1 } }));
    // The two errors come from separate make calls yet compare equal, because errors are compared
    // by domain, code and user info, not by pointer.
    EXPECT_EQ(UserInfoValue(a), UserInfoValue(same));
    EXPECT_NE(UserInfoValue(a), UserInfoValue(otherInfo));
    EXPECT_NE(UserInfoValue(a), UserInfoValue(otherCode));
    // Kinds are never mixed in comparison, so 1, 1.0 and true are all unequal.
    EXPECT_NE(UserInfoValue(1), UserInfoValue(1.0));
    EXPECT_NE(UserInfoValue(1), UserInfoValue(true));
}

TEST(UserInfoValue, DescribesValuesInPlatformForm)
{
    EXPECT_EQ(UserInfoValue("x").description(), "x");
    // A whole double still shows its decimal point.
    EXPECT_EQ(UserInfoValue(60.0).description(), "60.0");
    EXPECT_EQ(UserInfoValue(Data { 0x68, 0x69 }).description(), "{length = 2, bytes = 0x6869}");
    // Date counts from a fixed reference point, and Date(0) prints that point.
    EXPECT_EQ(UserInfoValue(Date(0)).description(), "2001-01-01 00:00:00 +0000");
    EXPECT_EQ(UserInfoValue(UserInfoValue::List { 1, "a" }).description(), "(1, a)");
    // Keys are described in sorted order whatever order they were given in, with entries separated
    // by semicolons.
    EXPECT_EQ(describe(UserInfo { { "b", 2 }, { "a", false } }), "{a = false; b = 2}");
    EXPECT_EQ(UserInfoValue(Error::make(Error("D", 1))).description(),
        "Error Domain=D Code=1 \"The operation couldn\u2019t be completed. (D error 1.)\"");
}
