/*
 * Checks URL parsing: the text is kept as given while components come back decoded, relative
 * references are accepted, and malformed text is refused. A randomized test compares the quick
 * checkURIReference verdict against the Boost URL parser on generated strings.
 */
#include "platform/foundation/URL.h"

#include "platform/foundation/detail/URIReference.h"

#include <boost/url/parse.hpp>

#include <random>
#include <string>

#include <gtest/gtest.h>

using platform::foundation::URL;

TEST(URL, KeepsItsTextAndDecodesComponents)
{
    // absoluteString keeps the %20 as written, while path() decodes it to a space.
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
    EXPECT_TRUE(URL::fromString("http://[::1]:8080/x"));
    EXPECT_TRUE(URL::fromString("mailto:someone@example.com"));
    EXPECT_TRUE(URL::fromString("file:///tmp/a%20b"));
    auto relative = URL::fromString("icons/a.png");
    ASSERT_TRUE(relative);
    EXPECT_EQ(relative->scheme(), std::nullopt);
    EXPECT_EQ(relative->host(), std::nullopt);
    // Each text is refused for one reason: empty text, a raw space, a space in the host, a bad
    // percent escape, an unclosed bracket, a port holding a non-digit after a name or after a
    // bracketed address, and a scheme-like prefix that starts with a digit.
    for (const char* text : { "", "a b", "http://exa mple.com", "%zz", "http://[::1", "http://h:1x/", "http://[::1]:1x/", "1a:b" })
        EXPECT_FALSE(URL::fromString(text)) << text;
}

// The one-pass check must agree with the full parser wherever it answers,
// except where that parser (Boost 1.81) reads a bad port's rest as a path that
// does not start with "/": "http://h:1x/" is no URI reference.
TEST(URL, FastCheckAgreesWithTheFullParser)
{
    using platform::foundation::detail::checkURIReference;
    using platform::foundation::detail::URIReferenceCheck;
    static constexpr std::string_view kAlphabet = "aZ09:/?#[]@!$&'()*+,;=-._~%Ff \"<>\\^`{|}\x7f\xc3";
    // A fixed seed makes every round, and so any failing text, the same on each run.
    std::mt19937 random(20240611);
    int answered = 0;
    for (int round = 0; round < 200000; ++round) {
        std::string text;
        // Up to 13 characters follow the prefix, which keeps texts short enough to hit edge cases
        // often.
        std::size_t length = random() % 14;
        // Bias towards the structures that matter: scheme, authority, port.
        switch (random() % 4) {
        case 0:
            text = "http://";
            break;
        case 1:
            text = "s:";
            break;
        case 2:
            text = "//";
            break;
        default:
            break;
        }
        for (std::size_t i = 0; i < length; ++i)
            text += kAlphabet[random() % kAlphabet.size()];
        auto fast = checkURIReference(text);
        // The fast check may decline to answer, and only its answers are compared.
        if (fast == URIReferenceCheck::unknown)
            continue;
        ++answered;
        auto full = boost::urls::parse_uri_reference(text);
        if (fast == URIReferenceCheck::valid) {
            ASSERT_TRUE(full) << '"' << text << '"';
        } else if (full) {
            ASSERT_TRUE(full->has_authority()) << '"' << text << '"';
            ASSERT_FALSE(full->encoded_path().empty()) << '"' << text << '"';
            ASSERT_NE(full->encoded_path().front(), '/') << '"' << text << '"';
        }
    }
    // Guards against a check that mostly answers unknown and would pass without comparing
    // anything: more than half of the 200000 rounds must be compared.
    EXPECT_GT(answered, 100000);
}
