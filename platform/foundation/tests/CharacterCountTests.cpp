#include "platform/foundation/CharacterCount.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

using platform::foundation::characterCount;

TEST(CharacterCount, CountsWhatAUserSeesAsCharacters)
{
    const std::pair<std::string, std::size_t> cases[] = {
        { "", 0 },
        { "photo", 5 },
        // Controls are characters of their own, but CR LF is one.
        { "a\tb", 3 },
        { "a\r\nb", 3 },
        { "\n\r", 2 },
        { "\r\n\r\n", 2 },
        // A combining mark joins the ASCII letter before it.
        { "ab\xcc\x81", 2 },
        { "e\xcc\x81" "e\xcc\x81" "e\xcc\x81", 3 },
        // A thumb with a skin tone, a flag of two regional indicators.
        { "\xf0\x9f\x91\x8d\xf0\x9f\x8f\xbd!", 2 },
        { "\xf0\x9f\x87\xab\xf0\x9f\x87\xb7", 1 },
        // An invalid byte counts as one replacement character.
        { "a\xff" "b", 3 },
    };
    for (const auto& [text, count] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(characterCount(text), count);
    }
}
