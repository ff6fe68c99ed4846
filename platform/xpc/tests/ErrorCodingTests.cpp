#include "platform/xpc/detail/ErrorCoding.h"

#include "platform/xpc/XPCError.h"

#include <gtest/gtest.h>

using namespace platform;
using namespace platform::xpc;
using namespace platform::xpc::detail;

namespace {

foundation::Data encode(const foundation::Error& error)
{
    foundation::Data bytes;
    ByteWriter writer(bytes);
    encodeError(error, writer);
    return bytes;
}

foundation::ErrorPointer decode(const foundation::Data& bytes)
{
    ByteReader reader(bytes);
    auto error = decodeError(reader);
    reader.expectEnd();
    return error;
}

// A list nested `depth` levels deep around a text.
foundation::UserInfoValue nestedList(int depth)
{
    foundation::UserInfoValue value("core");
    for (int i = 0; i < depth; ++i)
        value = foundation::UserInfoValue::List { value };
    return value;
}

} // namespace

TEST(ErrorCoding, RoundTripsEveryKindOfValue)
{
    auto nested = foundation::Error::make(foundation::Error("nested", 2, { { "deeper", 1.5 } }));
    foundation::UserInfo info {
        { "text", "héllo" },
        { "integer", std::numeric_limits<std::int64_t>::min() },
        { "double", -0.0 },
        { "true", true },
        { "false", false },
        { "bytes", foundation::Data { 0, 255 } },
        { "empty bytes", foundation::Data {} },
        { "date", foundation::Date(-1e9) },
        { "url", *foundation::URL::fromString("file:///tmp/a%20b") },
        { "list", foundation::UserInfoValue::List { 1, foundation::UserInfoValue::List {}, "x" } },
        { "map", foundation::UserInfo { { "inner", foundation::UserInfo {} } } },
        { "error", nested },
    };
    foundation::Error error("com.example.domain", -42, info);

    auto decoded = decode(encode(error));

    EXPECT_EQ(decoded->domain(), error.domain());
    EXPECT_EQ(decoded->code(), error.code());
    EXPECT_EQ(decoded->userInfo(), info);
}

TEST(ErrorCoding, SendsTooDeepValuesAsTheirDescription)
{
    foundation::Error error("d", 1, { { "deep", nestedList(kMaximumErrorNesting + 5) } });

    auto decoded = decode(encode(error));

    // The outer levels survive; the innermost ones arrive as text.
    auto info = decoded->userInfo();
    const foundation::UserInfoValue* value = &info.at("deep");
    int depth = 0;
    while (auto list = value->getIf<foundation::UserInfoValue::List>()) {
        ASSERT_EQ(list->size(), 1u);
        value = &list->front();
        ++depth;
    }
    EXPECT_EQ(depth, kMaximumErrorNesting);
    EXPECT_TRUE(value->is<std::string>());
}

TEST(ErrorCoding, RefusesMalformedInput)
{
    auto valid = encode(foundation::Error("d", 1, { { "k", "v" } }));
    struct Case {
        const char* name;
        foundation::Data bytes;
    };
    const foundation::Data truncated(valid.begin(), valid.end() - 1);
    auto badTag = valid;
    badTag[valid.size() - 6] = 42; // the value's tag, before its 4-byte length and "v"
    auto duplicateKey = encode(foundation::Error("d", 1, { { "k", 1 }, { "l", 2 } }));
    std::replace(duplicateKey.begin(), duplicateKey.end(), static_cast<std::uint8_t>('l'), static_cast<std::uint8_t>('k'));
    foundation::Data hugeCount { 1, 0, 0, 0, 'd', 1, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 0xff, 0xff };
    foundation::Data badBoolean = encode(foundation::Error("d", 1, { { "b", true } }));
    badBoolean.back() = 2;
    foundation::Data badURL = encode(foundation::Error("d", 1, { { "u", *foundation::URL::fromString("a") } }));
    badURL.back() = ' ';
    const Case cases[] = {
        { "truncated", truncated },
        { "unknown value tag", badTag },
        { "duplicate key", duplicateKey },
        { "count larger than the input", hugeCount },
        { "boolean neither 0 nor 1", badBoolean },
        { "URL that is not a URL", badURL },
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        try {
            decode(testCase.bytes);
            ADD_FAILURE() << "decoded malformed input";
        } catch (const foundation::Error& error) {
            EXPECT_TRUE(isXPCError(error, XPCErrorCode::protocolViolation)) << error.localizedDescription();
        }
    }
}
