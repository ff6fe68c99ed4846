#include "platform/foundation/JSONCoding.h"

#include "platform/foundation/JSONDecoder.h"
#include "platform/foundation/JSONEncoder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

using namespace platform::foundation;

namespace {

struct Inner {
    std::string label;
    static constexpr auto codingFields = std::tuple { codingField("label", &Inner::label) };
    bool operator==(const Inner&) const = default;
};

struct Record {
    std::int64_t count = 0;
    std::string name;
    std::optional<double> ratio;
    Data bytes;
    Date date;
    URL url;
    std::vector<Inner> items;
    std::map<std::int64_t, std::string> byNumber;

    static constexpr auto codingFields = std::tuple {
        codingField("count", &Record::count),
        codingField("name", &Record::name),
        codingField("ratio", &Record::ratio),
        codingField("bytes", &Record::bytes),
        codingField("date", &Record::date),
        codingField("url", &Record::url),
        codingField("items", &Record::items),
        codingField("byNumber", &Record::byNumber),
    };
    bool operator==(const Record&) const = default;
};

enum class Platform { desktop, web };
constexpr auto codingCases(Platform)
{
    return std::array { CodingCase { Platform::desktop, "desktop" }, CodingCase { Platform::web, "web" } };
}

enum class Scenario : std::uint8_t { fireAndForget = 0, waitForHandle = 1 };
constexpr auto codingRawValues(Scenario) { return std::array { Scenario::fireAndForget, Scenario::waitForHandle }; }

enum class Colour { red, green };
constexpr auto codingStringValues(Colour)
{
    return std::array { CodingCase { Colour::red, "red" }, CodingCase { Colour::green, "green" } };
}

struct WithPlatform {
    Platform platform = Platform::desktop;
    static constexpr auto codingFields = std::tuple { codingField("platform", &WithPlatform::platform) };
};

template<typename T>
T decode(std::string_view json)
{
    return JSONDecoder().decode<T>(json);
}

template<typename T>
std::string encode(const T& value)
{
    return JSONEncoder().encodeToString(value);
}

// Runs `decodeCall` and returns the decoding error it must throw.
DecodingError decodingFailure(const std::function<void()>& decodeCall)
{
    try {
        decodeCall();
    } catch (const DecodingError& error) {
        return error;
    }
    ADD_FAILURE() << "decoding succeeded";
    return DecodingError::dataCorrupted({});
}

Record sampleRecord()
{
    Record record;
    record.count = 42;
    record.name = "caf\u00e9 \"quoted\"\n";
    record.ratio = 0.5;
    record.bytes = { 0, 1, 2, 250, 255 };
    record.date = Date(60);
    record.url = *URL::fromString("https://example.com/a%20b?x=1");
    record.items = { { "one" }, { "two" } };
    record.byNumber = { { 42, "answer" }, { -1, "minus" } };
    return record;
}

// A type with its own coding: short keys, an optional member, and decoding
// that accepts what the record rules would not.
struct Envelope {
    UUID identifier;
    std::optional<std::uint8_t> priority;
    Data value;
};

// Encodes as false; any JSON value decodes.
struct Nothing { };

} // namespace

template<>
struct platform::foundation::JSONCoding<Envelope> {
    static void encode(JSONWriter& writer, const Envelope& envelope)
    {
        writer.beginObject();
        writer.encodeMember("id", envelope.identifier);
        writer.encodeMemberIfPresent("p", envelope.priority);
        writer.encodeMember("v", envelope.value);
        writer.endObject();
    }
    static Envelope decode(const JSONReader& reader)
    {
        return { reader.decode<UUID>("id"), reader.decodeIfPresent<std::uint8_t>("p"), reader.decode<Data>("v") };
    }
};

template<>
struct platform::foundation::JSONCoding<Nothing> {
    static void encode(JSONWriter& writer, const Nothing&) { writer.writeBool(false); }
    static Nothing decode(const JSONReader&) { return {}; }
};

TEST(JSONCoding, CodesTypesWithTheirOwnCoding)
{
    Envelope envelope { *UUID::fromString("E621E1F8-C36C-495A-93FC-0C247A3E6E5F"), std::nullopt, Data { '{', '}' } };
    auto text = encode(envelope);
    EXPECT_EQ(text, R"({"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","v":"e30="})");
    auto decoded = decode<Envelope>(R"({"v":"e30=","p":null,"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","x":1})");
    EXPECT_EQ(decoded.identifier, envelope.identifier);
    EXPECT_FALSE(decoded.priority);
    EXPECT_EQ(decoded.value, envelope.value);
    EXPECT_EQ(decode<Envelope>(R"({"v":"","p":25,"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F"})").priority, 25);

    auto missing = decodingFailure([] { decode<Envelope>(R"({"v":""})"); });
    EXPECT_EQ(missing.kind(), DecodingError::Kind::keyNotFound);
    auto badPriority = decodingFailure([] { decode<Envelope>(R"({"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","p":256,"v":""})"); });
    EXPECT_EQ(badPriority.kind(), DecodingError::Kind::dataCorrupted);
    EXPECT_EQ(describe(badPriority.codingPath()), "p");

    EXPECT_EQ(encode(Nothing {}), "false");
    for (const char* json : { "false", "true", "0", "{}" })
        decode<Nothing>(json);
}

TEST(JSONCoding, EncodesRecordMembersNamedAfterFieldsInFieldOrder)
{
    EXPECT_EQ(encode(sampleRecord()),
        R"({"count":42,"name":"café \"quoted\"\n","ratio":0.5,"bytes":"AAEC+v8=","date":60,)"
        R"("url":"https://example.com/a%20b?x=1","items":[{"label":"one"},{"label":"two"}],)"
        R"("byNumber":{"-1":"minus","42":"answer"}})");
}

TEST(JSONCoding, RoundTripsRecord)
{
    auto record = sampleRecord();
    EXPECT_EQ(decode<Record>(encode(record)), record);
    record.ratio.reset();
    EXPECT_EQ(decode<Record>(encode(record)), record);
}

TEST(JSONCoding, TreatsOptionalMembersAsAbsentWhenMissingOrNullAndLeavesThemOut)
{
    auto record = sampleRecord();
    record.ratio.reset();
    auto text = encode(record);
    EXPECT_EQ(text.find("ratio"), std::string::npos);

    auto withNull = R"({"count":1,"name":"n","ratio":null,"bytes":"","date":0,"url":"a","items":[],"byNumber":{}})";
    EXPECT_FALSE(decode<Record>(withNull).ratio.has_value());
    // A present optional of the wrong type is still an error.
    auto wrong = R"({"count":1,"name":"n","ratio":"x","bytes":"","date":0,"url":"a","items":[],"byNumber":{}})";
    auto error = decodingFailure([&] { decode<Record>(wrong); });
    EXPECT_EQ(error.kind(), DecodingError::Kind::typeMismatch);
    EXPECT_EQ(describe(error.codingPath()), "ratio");
}

TEST(JSONCoding, IgnoresUnknownMembers)
{
    EXPECT_EQ(decode<Inner>(R"({"label":"x","extra":[1,{"deep":null}]})").label, "x");
}

TEST(JSONCoding, DecodesStrictScalarsAndReportsTheKind)
{
    using Kind = DecodingError::Kind;
    struct Case {
        const char* json;
        std::function<void(std::string_view)> decodeCall;
        Kind kind;
        const char* description;
    };
    auto asInt = [](std::string_view json) { decode<std::int64_t>(json); };
    auto asInt8 = [](std::string_view json) { decode<std::int8_t>(json); };
    auto asUInt = [](std::string_view json) { decode<std::uint64_t>(json); };
    auto asBool = [](std::string_view json) { decode<bool>(json); };
    auto asString = [](std::string_view json) { decode<std::string>(json); };
    auto asDouble = [](std::string_view json) { decode<double>(json); };
    auto asFloat = [](std::string_view json) { decode<float>(json); };
    auto asData = [](std::string_view json) { decode<Data>(json); };
    auto asURL = [](std::string_view json) { decode<URL>(json); };
    auto asUUID = [](std::string_view json) { decode<UUID>(json); };
    const Case cases[] = {
        { "5.5", asInt, Kind::dataCorrupted, "Parsed JSON number <5.5> does not fit in Int." },
        { "true", asInt, Kind::typeMismatch, "Expected to decode Int but found bool instead." },
        { "\"5\"", asInt, Kind::typeMismatch, "Expected to decode Int but found a string instead." },
        { "null", asInt, Kind::valueNotFound, "Expected Int value but found null instead." },
        { "9223372036854775808", asInt, Kind::dataCorrupted, nullptr },
        { "1e19", asInt, Kind::dataCorrupted, "Parsed JSON number <1e+19> does not fit in Int." },
        { "128", asInt8, Kind::dataCorrupted, "Parsed JSON number <128> does not fit in Int8." },
        { "-1", asUInt, Kind::dataCorrupted, nullptr },
        { "1", asBool, Kind::typeMismatch, "Expected to decode Bool but found a number instead." },
        { "5", asString, Kind::typeMismatch, "Expected to decode String but found a number instead." },
        { "[]", asString, Kind::typeMismatch, "Expected to decode String but found an array instead." },
        { "\"1\"", asDouble, Kind::typeMismatch, nullptr },
        { "1e300", asFloat, Kind::dataCorrupted, nullptr },
        { "\"AAE\"", asData, Kind::dataCorrupted, "Encountered Data is not valid Base64." },
        { "\"AA=E\"", asData, Kind::dataCorrupted, "Encountered Data is not valid Base64." },
        { "\"\"", asURL, Kind::dataCorrupted, "Invalid URL string." },
        { "\"a b\"", asURL, Kind::dataCorrupted, "Invalid URL string." },
        { "\"E621E1F8-C36C-495A-93FC-0C247A3E6E5\"", asUUID, Kind::dataCorrupted, nullptr },
        { "{", asInt, Kind::dataCorrupted, "The given data was not valid JSON." },
        { "", asInt, Kind::dataCorrupted, "The given data was not valid JSON." },
        { "1 2", asInt, Kind::dataCorrupted, "The given data was not valid JSON." },
    };
    for (auto& testCase : cases) {
        SCOPED_TRACE(testCase.json);
        auto error = decodingFailure([&] { testCase.decodeCall(testCase.json); });
        EXPECT_EQ(error.kind(), testCase.kind);
        if (testCase.description) {
            EXPECT_EQ(error.context().debugDescription, testCase.description);
        }
    }
}

TEST(JSONCoding, AcceptsWholeNumbersInAnyNotationAsIntegers)
{
    EXPECT_EQ(decode<std::int64_t>("5.0"), 5);
    EXPECT_EQ(decode<std::int64_t>("1e2"), 100);
    EXPECT_EQ(decode<std::int64_t>("-9223372036854775808"), std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(decode<std::uint64_t>("18446744073709551615"), std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(decode<double>("7"), 7.0);
    EXPECT_EQ(decode<float>("0.5"), 0.5f);
}

TEST(JSONCoding, RefusesToEncodeNonFiniteDoublesAndNamesThePath)
{
    auto record = sampleRecord();
    record.ratio = std::numeric_limits<double>::infinity();
    try {
        encode(record);
        FAIL() << "encoding succeeded";
    } catch (const EncodingError& error) {
        EXPECT_EQ(describe(error.codingPath()), "ratio");
        EXPECT_EQ(error.valueDescription(), "inf");
        EXPECT_EQ(error.code(), EncodingError::kInvalidValueCode);
        EXPECT_EQ(error.domain(), NSCocoaErrorDomain);
    }
    std::vector<std::vector<double>> nested { { 1.0 }, { 2.0, std::nan("") } };
    try {
        encode(nested);
        FAIL() << "encoding succeeded";
    } catch (const EncodingError& error) {
        ASSERT_EQ(error.codingPath().size(), 2u);
        EXPECT_EQ(error.codingPath()[0].intValue(), 1);
        EXPECT_EQ(error.codingPath()[1].stringValue(), "Index 1");
        EXPECT_EQ(error.valueDescription(), "nan");
    }
}

TEST(JSONCoding, RefusesToEncodeTextThatIsNotUTF8)
{
    EXPECT_THROW(encode(std::string("ok \xC3")), EncodingError);
    EXPECT_THROW(encode(std::string("\xED\xA0\x80")), EncodingError); // a surrogate
    EXPECT_THROW(encode(std::string("\xC0\x80")), EncodingError); // overlong
    EXPECT_EQ(encode(std::string("\xF0\x9F\x98\x80 \x01")), "\"\xF0\x9F\x98\x80 \\u0001\"");
}

TEST(JSONCoding, WritesNumbersDatesAndBytesInPlatformForm)
{
    EXPECT_EQ(encode(60.0), "60");
    EXPECT_EQ(encode(2.5), "2.5");
    EXPECT_EQ(encode(0.1), "0.1");
    EXPECT_EQ(encode(1e16), "1e+16");
    EXPECT_EQ(decode<double>(encode(1e16)), 1e16);
    EXPECT_EQ(encode(-0.0), "-0");
    EXPECT_EQ(encode(0.1f), "0.1");
    EXPECT_EQ(encode(3.0f), "3");
    EXPECT_THROW(encode(std::numeric_limits<float>::infinity()), EncodingError);
    EXPECT_EQ(encode(Date(0)), "0");
    EXPECT_EQ(encode(Date::fromTimeIntervalSince1970(978307201)), "1");
    EXPECT_EQ(encode(Data {}), "\"\"");
    EXPECT_EQ(encode(Data { 'a' }), "\"YQ==\"");
    EXPECT_EQ(encode(Data { 'a', 'b' }), "\"YWI=\"");
    EXPECT_EQ(encode(Data { 'a', 'b', 'c' }), "\"YWJj\"");
    EXPECT_EQ(decode<Data>("\"YQ==\""), (Data { 'a' }));
    auto uuid = *UUID::fromString("e621e1f8-c36c-495a-93fc-0c247a3e6e5f");
    EXPECT_EQ(encode(uuid), "\"E621E1F8-C36C-495A-93FC-0C247A3E6E5F\"");
    EXPECT_EQ(decode<UUID>(encode(uuid)), uuid);
}

TEST(JSONCoding, WritesIntegerKeyedMapsWithDecimalKeys)
{
    std::map<int, bool> map { { 7, true } };
    EXPECT_EQ(encode(map), R"({"7":true})");
    EXPECT_EQ((decode<std::map<int, bool>>(R"({"+7":true})")), map);

    auto error = decodingFailure([] { decode<std::map<std::int64_t, int>>(R"({"x":1})"); });
    EXPECT_EQ(error.kind(), DecodingError::Kind::typeMismatch);
    EXPECT_EQ(describe(error.codingPath()), "x");
    EXPECT_EQ(error.context().debugDescription, "Expected Int key but found String key instead.");
}

TEST(JSONCoding, CodesPayloadFreeEnumerationsAsSingleMemberObjects)
{
    EXPECT_EQ(encode(Platform::web), R"({"web":{}})");
    EXPECT_EQ(decode<Platform>(R"({"desktop":{}})"), Platform::desktop);
    EXPECT_EQ(decode<Platform>(R"({"web":{"ignored":1}})"), Platform::web);
    // Members that are not case names do not count.
    EXPECT_EQ(decode<Platform>(R"({"desktop":{},"other":5})"), Platform::desktop);

    for (const char* json : { "{}", R"({"desktop":{},"web":{}})", R"({"other":{}})" }) {
        SCOPED_TRACE(json);
        auto error = decodingFailure([&] { decode<WithPlatform>(std::string(R"({"platform":)") + json + "}"); });
        EXPECT_EQ(error.kind(), DecodingError::Kind::typeMismatch);
        EXPECT_EQ(error.context().debugDescription, "Invalid number of keys found, expected one.");
        EXPECT_EQ(describe(error.codingPath()), "platform");
    }
    EXPECT_EQ(decodingFailure([] { decode<Platform>(R"("desktop")"); }).kind(), DecodingError::Kind::typeMismatch);
    auto payloadError = decodingFailure([] { decode<Platform>(R"({"desktop":1})"); });
    EXPECT_EQ(payloadError.kind(), DecodingError::Kind::typeMismatch);
    EXPECT_EQ(describe(payloadError.codingPath()), "desktop");
}

TEST(JSONCoding, CodesRawValueEnumerationsByTheirValues)
{
    EXPECT_EQ(encode(Scenario::waitForHandle), "1");
    EXPECT_EQ(decode<Scenario>("0"), Scenario::fireAndForget);
    EXPECT_EQ(decodingFailure([] { decode<Scenario>("2"); }).kind(), DecodingError::Kind::dataCorrupted);
    EXPECT_EQ(encode(Colour::green), "\"green\"");
    EXPECT_EQ(decode<Colour>("\"red\""), Colour::red);
    EXPECT_EQ(decodingFailure([] { decode<Colour>("\"blue\""); }).kind(), DecodingError::Kind::dataCorrupted);
}

TEST(JSONCoding, ReportsMissingKeysAndNullsWithTheirPath)
{
    auto missing = decodingFailure([] { decode<std::vector<Inner>>(R"([{"label":"a"},{}])"); });
    EXPECT_EQ(missing.kind(), DecodingError::Kind::keyNotFound);
    EXPECT_EQ(missing.missingKey()->stringValue(), "label");
    EXPECT_EQ(describe(missing.codingPath()), "[1]");
    EXPECT_EQ(missing.code(), DecodingError::kValueNotFoundCode);
    EXPECT_EQ(missing.localizedDescription(), "The data couldn\u2019t be read because it is missing.");

    auto null = decodingFailure([] { decode<std::vector<Inner>>(R"([{"label":null}])"); });
    EXPECT_EQ(null.kind(), DecodingError::Kind::valueNotFound);
    EXPECT_EQ(describe(null.codingPath()), "[0].label");

    auto notObject = decodingFailure([] { decode<Inner>("[]"); });
    EXPECT_EQ(notObject.kind(), DecodingError::Kind::typeMismatch);
    EXPECT_EQ(notObject.code(), DecodingError::kCorruptCode);
    EXPECT_EQ(notObject.context().debugDescription,
        "Expected to decode Dictionary<String, Any> but found an array instead.");
}

TEST(JSONCoding, ReportsTheFirstFailingFieldInFieldOrder)
{
    auto error = decodingFailure([] { decode<Record>(R"({"name":5})"); });
    EXPECT_EQ(error.kind(), DecodingError::Kind::keyNotFound);
    EXPECT_EQ(error.missingKey()->stringValue(), "count");
}

TEST(JSONCoding, CarriesCodingPathAndDescriptionInUserInfo)
{
    auto error = decodingFailure([] { decode<std::map<std::string, Inner>>(R"({"k":{"label":1}})"); });
    auto info = error.userInfo();
    auto& path = *info.at(std::string(NSCodingPathErrorKey)).getIf<UserInfoValue::List>();
    ASSERT_EQ(path.size(), 2u);
    EXPECT_EQ(*path[0].getIf<std::string>(), "k");
    EXPECT_EQ(*path[1].getIf<std::string>(), "label");
    EXPECT_EQ(*info.at(std::string(NSDebugDescriptionErrorKey)).getIf<std::string>(),
        "Expected to decode String but found a number instead.");
}

TEST(JSONCoding, DecodesTopLevelFragmentsAndRefusesDeepNesting)
{
    EXPECT_EQ(decode<bool>("false"), false);
    EXPECT_EQ(decode<std::optional<int>>("null"), std::nullopt);
    std::string deep(200, '[');
    deep += std::string(200, ']');
    EXPECT_EQ(decodingFailure([&] { decode<boost::json::value>(deep); }).kind(), DecodingError::Kind::dataCorrupted);
}

TEST(JSONCoding, DecodesFromBytes)
{
    Data bytes = JSONEncoder().encode(Inner { "x" });
    EXPECT_EQ(JSONDecoder().decode<Inner>(bytes).label, "x");
}
