/*
 * Tests the replaceable XPC coder factories in Coders and the None value. Encoders from the
 * default factory write dates as numbers, URLs as strings and Data as base64, and they reject NaN.
 */
#include "IPCCore/model/values/Coders.h"

#include "IPCCore/model/values/None.h"

#include "platform/foundation/EncodingError.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace IPCCore;

TEST(Coders, DefaultCodersUseThePlatformsDefaultStrategies)
{
    auto encoder = Coders::xpcEncoder();
    EXPECT_EQ(encoder.encodeToString(platform::foundation::Date(0)), "0");
    EXPECT_EQ(encoder.encodeToString(platform::foundation::Date(1)), "1");
    EXPECT_EQ(encoder.encodeToString(*platform::foundation::URL::fromString("https://example.com/a?b=c")),
        R"("https://example.com/a?b=c")");
    EXPECT_EQ(encoder.encodeToString(platform::foundation::Data { 'h', 'i' }), R"("aGk=")");
    EXPECT_THROW(encoder.encodeToString(std::numeric_limits<double>::quiet_NaN()),
        platform::foundation::EncodingError);
}

TEST(Coders, ReplacingAFactoryChangesLaterCoding)
{
    // xpcEncoder is an assignable factory that is called on each use. The test saves and restores
    // it so later tests get the default again, and it expects two calls for two encodings.
    auto saved = Coders::xpcEncoder;
    int made = 0;
    Coders::xpcEncoder = [&] {
        ++made;
        return platform::foundation::JSONEncoder();
    };
    Coders::xpcEncoder().encodeToString(1);
    Coders::xpcEncoder().encodeToString(2);
    Coders::xpcEncoder = saved;
    EXPECT_EQ(made, 2);
}

TEST(None, EncodesAsFalseAndDecodesFromAnyDocument)
{
    // None is written as false. Decoding it ignores the content and accepts any well-formed JSON,
    // failing only on malformed input.
    EXPECT_EQ(Coders::xpcEncoder().encodeToString(None::none), "false");
    for (const char* json : { "false", "true", "0", "{}", "[1]", "null", "\"x\"" })
        EXPECT_EQ(Coders::xpcDecoder().decode<None>(json), None::none) << json;
    EXPECT_THROW(Coders::xpcDecoder().decode<None>("{"), platform::foundation::DecodingError);
}
