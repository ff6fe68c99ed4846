/*
 * Tests AnyCodable, a type-erased value that travels as a JSON object. Its "t" holds a registered
 * wire name and its "w" holds the value as the single element of an array. Decoding looks the name
 * up in a registry, so the fixture registers the built-in types before every test and captures
 * stdout to hide any registration log. The records use names that no other test registers, which
 * lets each test decide their registry state. The cases cover the wire form, round trips, decoder
 * error kinds and coding paths, registry errors and logging, the nesting limit, descriptions and
 * concurrent registration.
 */
#include "IPCCore/model/values/AnyCodable.h"

#include "IPCCore/model/tests/XPCJSON.h"

#include "platform/foundation/DecodingError.h"
#include "platform/foundation/EncodingError.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

using namespace IPCCore;
using IPCCore::tests::decode;
using IPCCore::tests::encode;
using platform::foundation::DecodingError;
using platform::foundation::EncodingError;

namespace {

// Records whose names no other test registers, so each test controls
// whether they are in the registry.
struct Unlisted {
    // This wire name is written in "t" and looked up on decoding.
    static constexpr std::string_view typeName = "AnyCodableTests.Unlisted";
    std::int64_t id = 0;
    // The coding fields list the members by key, so a value with id 3 is written as {"id":3}
    // inside "w".
    static constexpr auto codingFields
        = std::tuple { platform::foundation::codingField("id", &Unlisted::id) };
    IPCCORE_ANY_CODABLE_SUPPORT(Unlisted)
};

// Only RegisterTypeEntersOnlyTheTypeAndLogsNothing registers this type, and it checks that the
// type's array name stays unregistered.
struct OnlyItself {
    static constexpr std::string_view typeName = "AnyCodableTests.OnlyItself";
    std::int64_t id = 0;
    static constexpr auto codingFields
        = std::tuple { platform::foundation::codingField("id", &OnlyItself::id) };
    IPCCORE_ANY_CODABLE_SUPPORT(OnlyItself)
};

// Two C++ types that claim one wire name.
struct Impostor {
    // Impostor and Original share this wire name. Only Original is ever registered, so encoding an
    // Impostor must fail.
    static constexpr std::string_view typeName = "AnyCodableTests.Shared";
    std::string text;
    static constexpr auto codingFields
        = std::tuple { platform::foundation::codingField("text", &Impostor::text) };
    IPCCORE_ANY_CODABLE_SUPPORT(Impostor)
};

struct Original {
    static constexpr std::string_view typeName = "AnyCodableTests.Shared";
    std::int64_t number = 0;
    static constexpr auto codingFields
        = std::tuple { platform::foundation::codingField("number", &Original::number) };
    IPCCORE_ANY_CODABLE_SUPPORT(Original)
};

// Erases the value, encodes and decodes it, then checks that the received name matches
// typeDescription<T>() and that the wrapped value is stored as T. On a type mismatch it records a
// failure naming the actual type and returns a default T, so the caller's comparison still runs.
template<typename T> T roundTrip(const T& value)
{
    AnyCodable decoded = decode(encode(erasedToAnyCodable(value)));
    EXPECT_EQ(decoded.type(), typeDescription<T>());
    const T* typed = decoded.get<T>();
    if (!typed) {
        ADD_FAILURE() << "decoded as " << decoded.wrapped().type().shortName();
        return T {};
    }
    return *typed;
}

// Registers AnyCodable and each built-in scalar. The round-trip test then decodes vectors and sets
// of these types as well.
void registerBuiltIns()
{
    AnyCodable::registerType();
    Registration<bool>::registerType();
    Registration<std::int64_t>::registerType();
    Registration<float>::registerType();
    Registration<double>::registerType();
    Registration<std::string>::registerType();
    Registration<platform::foundation::URL>::registerType();
    Registration<platform::foundation::Date>::registerType();
}

class AnyCodableTest : public testing::Test {
protected:
    void SetUp() override
    {
        // Any log lines the registrations print are captured and discarded, which keeps each
        // test's output quiet.
        testing::internal::CaptureStdout();
        registerBuiltIns();
        testing::internal::GetCapturedStdout();
    }
};

} // namespace

TEST_F(AnyCodableTest, EncodesTheTypeNameAndTheValueInAOneElementArray)
{
    // The name comes from the C++ type's wire name: std::int64_t travels as Swift.Int, and a
    // vector of them travels as Swift.Array<Swift.Int>, with the whole vector as the single
    // element of "w".
    EXPECT_EQ(encode(erasedToAnyCodable(std::int64_t(5))), R"({"t":"Swift.Int","w":[5]})");
    EXPECT_EQ(encode(erasedToAnyCodable(std::string("x"))), R"({"t":"Swift.String","w":["x"]})");
    EXPECT_EQ(encode(erasedToAnyCodable(std::vector<std::int64_t> { 1, 2 })),
        R"({"t":"Swift.Array<Swift.Int>","w":[[1,2]]})");
}

TEST_F(AnyCodableTest, DecodesTheRegisteredTypeAndKeepsTheReceivedName)
{
    // The decoded value keeps the "t" text as its type. get<T> returns the value only for the
    // exact registered C++ type, and null for any other type such as double.
    AnyCodable value = decode(R"({"t":"Swift.Int","w":[5]})");
    EXPECT_EQ(value.type(), "Swift.Int");
    ASSERT_NE(value.get<std::int64_t>(), nullptr);
    EXPECT_EQ(*value.get<std::int64_t>(), 5);
    EXPECT_EQ(value.get<double>(), nullptr);

    // Elements after the first are not read; key order carries no meaning.
    EXPECT_EQ(*decode(R"({"w":[5,6],"t":"Swift.Int"})").get<std::int64_t>(), 5);
}

TEST_F(AnyCodableTest, RoundTripsEveryBuiltInTypeWithItsArrayAndSet)
{
    using platform::foundation::Date;
    using platform::foundation::URL;
    // Every built-in survives exactly, including non-ASCII text and 0.1, so doubles must be
    // written with enough digits to read back equal.
    EXPECT_EQ(roundTrip(true), true);
    EXPECT_EQ(roundTrip(std::int64_t(-42)), -42);
    EXPECT_EQ(roundTrip(2.5f), 2.5f);
    EXPECT_EQ(roundTrip(0.1), 0.1);
    EXPECT_EQ(roundTrip(std::string("héllo")), "héllo");
    EXPECT_EQ(roundTrip(*URL::fromString("https://example.com/a?b=c")),
        *URL::fromString("https://example.com/a?b=c"));
    EXPECT_EQ(roundTrip(Date(1.5)), Date(1.5));

    EXPECT_EQ(roundTrip(std::vector<bool> { true, false }), (std::vector<bool> { true, false }));
    EXPECT_EQ(roundTrip(std::vector<std::int64_t> {}), std::vector<std::int64_t> {});
    EXPECT_EQ(roundTrip(std::vector<std::string> { "a", "b" }), (std::vector<std::string> { "a", "b" }));
    EXPECT_EQ(roundTrip(std::vector<Date> { Date(0), Date(1) }), (std::vector<Date> { Date(0), Date(1) }));
    // Sets survive for every registered scalar type, including bool, float and Date.
    EXPECT_EQ(roundTrip(Set<std::int64_t> { 1, 2, 3 }), (Set<std::int64_t> { 1, 2, 3 }));
    EXPECT_EQ(roundTrip(Set<std::string> { "x", "y" }), (Set<std::string> { "x", "y" }));
    EXPECT_EQ(roundTrip(Set<URL> { *URL::fromString("a:b") }), (Set<URL> { *URL::fromString("a:b") }));
    EXPECT_EQ(roundTrip(Set<double> { 0.5 }), (Set<double> { 0.5 }));
    EXPECT_EQ(roundTrip(Set<float> { 0.5f }), (Set<float> { 0.5f }));
    EXPECT_EQ(roundTrip(Set<bool> { true }), (Set<bool> { true }));
    EXPECT_EQ(roundTrip(Set<Date> { Date(3) }), (Set<Date> { Date(3) }));
}

TEST_F(AnyCodableTest, ErasingAnAnyCodableGivesItBackAndArraysOfThemNestTheirElements)
{
    AnyCodable five = erasedToAnyCodable(std::int64_t(5));
    // Erasing an AnyCodable returns it as it is rather than wrapping it again, so the type stays
    // Swift.Int instead of becoming IPCCore.AnyCodable.
    AnyCodable same = erasedToAnyCodable(five);
    EXPECT_EQ(same.type(), "Swift.Int");
    EXPECT_EQ(five.erasedToAnyCodable().type(), "Swift.Int");

    std::vector<AnyCodable> mixed { five, erasedToAnyCodable(std::string("a")) };
    // In an array of AnyCodable each element keeps its own "t"/"w" object, so mixed element types
    // survive decoding.
    std::string json = encode(erasedToAnyCodable(mixed));
    EXPECT_EQ(json,
        R"({"t":"Swift.Array<IPCCore.AnyCodable>","w":[[{"t":"Swift.Int","w":[5]},{"t":"Swift.String","w":["a"]}]]})");
    AnyCodable back = decode(json);
    ASSERT_NE(back.get<std::vector<AnyCodable>>(), nullptr);
    const auto& elements = *back.get<std::vector<AnyCodable>>();
    ASSERT_EQ(elements.size(), 2u);
    EXPECT_EQ(*elements[0].get<std::int64_t>(), 5);
    EXPECT_EQ(*elements[1].get<std::string>(), "a");
}

TEST_F(AnyCodableTest, MalformedInputFailsWithTheDecodersError)
{
    struct Case {
        const char* json;
        DecodingError::Kind kind;
    };
    // Each malformed input maps to one decoder error kind. An empty or null "w" is valueNotFound,
    // and a missing key is keyNotFound. A JSON value of the wrong type is typeMismatch. A
    // fractional number for an Int and truncated JSON are both dataCorrupted.
    const Case cases[] = {
        { R"({"t":"Swift.Int","w":[]})", DecodingError::Kind::valueNotFound },
        { R"({"t":"Swift.Int"})", DecodingError::Kind::keyNotFound },
        { R"({"t":"Swift.Int","w":["x"]})", DecodingError::Kind::typeMismatch },
        { R"({"t":"Swift.Int","w":5})", DecodingError::Kind::typeMismatch },
        { R"({"t":"Swift.Int","w":null})", DecodingError::Kind::valueNotFound },
        { R"({"w":[5]})", DecodingError::Kind::keyNotFound },
        { R"({"t":5,"w":[5]})", DecodingError::Kind::typeMismatch },
        { R"([5])", DecodingError::Kind::typeMismatch },
        { R"({"t":"Swift.Int","w":[5.5]})", DecodingError::Kind::dataCorrupted },
        { R"({"t":"Swift.Int",)", DecodingError::Kind::dataCorrupted },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        try {
            decode(c.json);
            ADD_FAILURE() << "decoded";
        } catch (const DecodingError& error) {
            // Prints the error's message when the kind differs, to show which check fired.
            EXPECT_EQ(error.kind(), c.kind) << error.localizedDescription();
        }
    }
}

TEST_F(AnyCodableTest, ANestedFailureNamesItsPathThroughTheWrapper)
{
    try {
        // The path reads: key "w", then its element 0 (the wrapper array), then index 1 of the Int
        // array, where "2" is a string.
        decode(R"({"t":"Swift.Array<Swift.Int>","w":[[1,"2"]]})");
        FAIL();
    } catch (const DecodingError& error) {
        EXPECT_EQ(platform::foundation::describe(error.codingPath()), "w[0][1]");
    }
}

TEST_F(AnyCodableTest, AnUnregisteredNameFailsDecodingBeforeTheValueIsRead)
{
    // The name is checked before "w" is read, so the input without "w" fails with the same
    // AnyCodableError rather than keyNotFound.
    for (const char* json :
        { R"({"t":"AnyCodableTests.Unlisted"})", R"({"t":"AnyCodableTests.Unlisted","w":[{"id":1}]})" }) {
        try {
            decode(json);
            FAIL();
        } catch (const AnyCodableError& error) {
            EXPECT_EQ(error.domain(), "IPCCore.AnyCodable");
            // Code 1 marks a decoding failure; the encoding test expects code 2.
            EXPECT_EQ(error.code(), 1);
            EXPECT_EQ(error.localizedDescription(),
                "AnyCodable attempted to decode unregistered type: AnyCodableTests.Unlisted");
        }
    }
}

TEST_F(AnyCodableTest, AnUnregisteredNameFailsEncodingWithNothingWritten)
{
    platform::foundation::JSONWriter writer;
    try {
        // Encoding checks the registry before writing anything, so the writer is still empty after
        // the error.
        erasedToAnyCodable(Unlisted { 1 }).encode(writer);
        FAIL();
    } catch (const AnyCodableError& error) {
        EXPECT_EQ(error.code(), 2);
        EXPECT_EQ(error.localizedDescription(),
            "AnyCodable attempted to encode unregistered type: AnyCodableTests.Unlisted");
    }
    EXPECT_EQ(writer.output(), "");

    // Arrays of arrays are never registered.
    EXPECT_THROW(
        encode(erasedToAnyCodable(std::vector<std::vector<std::int64_t>> { { 1 } })), AnyCodableError);
}

TEST_F(AnyCodableTest, RegisterTypeEntersOnlyTheTypeAndLogsNothing)
{
    testing::internal::CaptureStdout();
    // registerType<T>() enters T alone and prints nothing, unlike the IfNeeded variants. T
    // therefore encodes, but std::vector<T> fails as unregistered.
    AnyCodable::registerType<OnlyItself>();
    std::string log = testing::internal::GetCapturedStdout();
    EXPECT_EQ(log, "");
    EXPECT_EQ(
        encode(erasedToAnyCodable(OnlyItself { 3 })), R"({"t":"AnyCodableTests.OnlyItself","w":[{"id":3}]})");
    try {
        encode(erasedToAnyCodable(std::vector<OnlyItself> { { 3 } }));
        FAIL();
    } catch (const AnyCodableError& error) {
        EXPECT_EQ(error.code(), 2);
    }
}

TEST_F(AnyCodableTest, RegistrationLogsOneLinePerCallWithTheShortName)
{
    testing::internal::CaptureStdout();
    // Each IfNeeded call logs one line, even a repeat. The hashable variant also makes the Set and
    // Array names available, while the plain one adds only the Array name. Neither adds arrays of
    // arrays.
    AnyCodable::registerHashableTypeIfNeeded<bool>();
    AnyCodable::registerTypeIfNeeded<AnyCodable>();
    AnyCodable::registerTypeIfNeeded<AnyCodable>();
    std::string log = testing::internal::GetCapturedStdout();
    EXPECT_EQ(log,
        "  [IPCCore.AnyCodable]: registered type: Bool for key Swift.Bool\n"
        "  [IPCCore.AnyCodable]: registered type: AnyCodable for key IPCCore.AnyCodable\n"
        "  [IPCCore.AnyCodable]: registered type: AnyCodable for key IPCCore.AnyCodable\n");
    for (const char* name : { "Swift.Set<Swift.Bool>", "Swift.Bool", "Swift.Array<Swift.Bool>",
             "IPCCore.AnyCodable", "Swift.Array<IPCCore.AnyCodable>" })
        EXPECT_NE(AnyCodable::registeredType(name), nullptr) << name;
    EXPECT_EQ(AnyCodable::registeredType("Swift.Set<IPCCore.AnyCodable>"), nullptr);
    EXPECT_EQ(AnyCodable::registeredType("Swift.Array<Swift.Array<Swift.Bool>>"), nullptr);
}

TEST_F(AnyCodableTest, ArraysAndSetsRegisterNothingOfTheirOwn)
{
    testing::internal::CaptureStdout();
    // Registering a vector or Set type prints nothing.
    Registration<std::vector<std::int64_t>>::registerType();
    Registration<Set<std::int64_t>>::registerType();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

// A value whose C++ type differs from the one registered under its name
// must not be coded as the registered type.
TEST_F(AnyCodableTest, EncodingRefusesAValueOfAnotherTypeThanTheRegisteredOne)
{
    // Original owns the shared name. Encoding an Impostor throws an EncodingError whose debug
    // description names it, and Original still encodes afterwards.
    AnyCodable::registerType<Original>();
    try {
        encode(erasedToAnyCodable(Impostor { "x" }));
        FAIL();
    } catch (const EncodingError& error) {
        EXPECT_NE(error.context().debugDescription.find("AnyCodableTests.Shared"), std::string::npos);
    }
    EXPECT_EQ(
        encode(erasedToAnyCodable(Original { 2 })), R"({"t":"AnyCodableTests.Shared","w":[{"number":2}]})");
}

TEST_F(AnyCodableTest, ErrorsOfTheWrappedValuesOwnCodingPassThrough)
{
    try {
        // Infinity is rejected by the double's own encoding. The error reaches the caller as an
        // EncodingError whose coding path starts with the wrapper's "w[0]".
        encode(erasedToAnyCodable(std::numeric_limits<double>::infinity()));
        FAIL();
    } catch (const EncodingError& error) {
        EXPECT_EQ(platform::foundation::describe(error.codingPath()), "w[0]");
    }
}

// A peer must not be able to exhaust the stack with deeply nested values.
TEST_F(AnyCodableTest, NestingBeyondTheLimitFailsAsCorruptData)
{
    // nested(1) is a single Int wrapper. Each further level wraps the previous value as the only
    // element of a Swift.Array<IPCCore.AnyCodable>, so nested(3) holds an array of an array of the
    // Int, three AnyCodable objects deep.
    auto nested = [](int depth) {
        boost::json::value value
            = boost::json::object { { "t", "Swift.Int" }, { "w", boost::json::array { 1 } } };
        for (int i = 1; i < depth; ++i) {
            boost::json::array elements { value };
            value = boost::json::object { { "t", "Swift.Array<IPCCore.AnyCodable>" },
                { "w", boost::json::array { elements } } };
        }
        return value;
    };
    // Exactly kMaximumNestingDepth levels decode and one more level fails as dataCorrupted, so the
    // limit is inclusive.
    boost::json::value allowed = nested(AnyCodable::kMaximumNestingDepth);
    EXPECT_NO_THROW(platform::foundation::JSONReader(allowed).decode<AnyCodable>());

    boost::json::value tooDeep = nested(AnyCodable::kMaximumNestingDepth + 1);
    try {
        platform::foundation::JSONReader(tooDeep).decode<AnyCodable>();
        FAIL();
    } catch (const DecodingError& error) {
        EXPECT_EQ(error.kind(), DecodingError::Kind::dataCorrupted);
    }
    // The depth is counted per decoding: a failed one leaves nothing behind.
    EXPECT_NO_THROW(platform::foundation::JSONReader(allowed).decode<AnyCodable>());
}

TEST_F(AnyCodableTest, DescribesTheTypeAndTheWrappedValue)
{
    // The description shows the type name in quotes and the wrapped value in debug form: texts are
    // quoted and doubles keep a fractional part.
    EXPECT_EQ(erasedToAnyCodable(std::string("a")).description(),
        R"(AnyCodable(type: "Swift.String", wrapped: "a"))");
    EXPECT_EQ(erasedToAnyCodable(std::vector<double> { 1, 2.5 }).description(),
        R"(AnyCodable(type: "Swift.Array<Swift.Double>", wrapped: [1.0, 2.5]))");
}

TEST_F(AnyCodableTest, LookUpsRunWhileOtherThreadsRegister)
{
    // A writer thread keeps re-registering Int while the main thread decodes an Int 2000 times,
    // and every decode must still find it. stdout stays captured until after the join, so all of
    // the writer's log lines are swallowed.
    std::atomic<bool> stop = false;
    testing::internal::CaptureStdout();
    std::thread writer([&] {
        while (!stop)
            AnyCodable::registerHashableTypeIfNeeded<std::int64_t>();
    });
    for (int i = 0; i < 2000; ++i)
        ASSERT_EQ(*decode(R"({"t":"Swift.Int","w":[7]})").get<std::int64_t>(), 7);
    stop = true;
    writer.join();
    testing::internal::GetCapturedStdout();
}
