#include "platform/foundation/URL.h"

#include <gtest/gtest.h>

using platform::foundation::URL;

TEST(URL, KeepsItsTextAndDecodesComponents)
{
    auto url = URL::fromString("https://example.com:8443/icons/a%20b.png?size=64#top");
    ASSERT_TRUE(url);
    EXPECT_EQ(url->absoluteString(), "https://example.com:8443/icons/a%20b.png?size=64#top");
    EXPECT_EQ(url->scheme(), "https");
    EXPECT_EQ(url->host(), "example.com");
    EXPECT_EQ(url->port(), 8443);
    EXPECT_EQ(url->path(), "/icons/a b.png");
    EXPECT_EQ(url->query(), "size=64");
    EXPECT_EQ(url->fragment(), "top");
    EXPECT_FALSE(url->isFileURL());
    EXPECT_TRUE(URL::fromString("file:///tmp/x")->isFileURL());
}

TEST(URL, AcceptsRelativeReferencesAndRefusesNonURLs)
{
    auto relative = URL::fromString("icons/a.png");
    ASSERT_TRUE(relative);
    EXPECT_EQ(relative->scheme(), std::nullopt);
    EXPECT_EQ(relative->host(), std::nullopt);
    for (const char* text : { "", "a b", "http://exa mple.com", "%zz", "http://[::1" })
        EXPECT_FALSE(URL::fromString(text)) << text;
}
