/*
 * Tests the event envelope and the event-type registry. The envelope tests check how EventPayload
 * encodes to a JSON object with the keys "n", "v", "s" and an optional "i", and which
 * DecodingError kind each malformed envelope gives. The other tests check how integers map to
 * EventHandlingScenario, how eventName names typed and type-erased events, and which type the
 * registry keeps when two types share one name. Each registry test registers the types it then
 * looks up.
 */
#include "IPCCore/connection/events/EventPayload.h"
#include "IPCCore/connection/server/RequestProgressEvent.h"
#include "IPCCore/connection/tests/support/FrameBytes.h"

#include "platform/foundation/DecodingError.h"

#include <gtest/gtest.h>

using namespace IPCCore;
using IPCCore::testing::bytes;
using IPCCore::testing::jsonObject;
using platform::foundation::Data;
using platform::foundation::DecodingError;
using platform::foundation::UUID;

namespace {

// Two event types that share one event name, in two "modules".
struct FirstNamesake {
    static constexpr std::string_view typeName = "ModuleA.SharedNameEvent";
    std::int64_t value = 0;
    static constexpr auto codingFields
        = std::tuple { platform::foundation::codingField("value", &FirstNamesake::value) };
    // An empty key-path table is all these types provide; the tests below only register them and
    // decode them from their fields.
    static const CodableKeyPathTable& codableKeyPaths()
    {
        static const CodableKeyPathTable table;
        return table;
    }
    static void registerType() { registerEvent<FirstNamesake>(); }
};

// Shares the unqualified name "SharedNameEvent" with FirstNamesake but has a different field.
// Whether {"value":7} decodes to a FirstNamesake therefore shows which type's decoder the registry
// kept.
struct SecondNamesake {
    static constexpr std::string_view typeName = "ModuleB.SharedNameEvent";
    std::string text;
    static constexpr auto codingFields
        = std::tuple { platform::foundation::codingField("text", &SecondNamesake::text) };
    static const CodableKeyPathTable& codableKeyPaths()
    {
        static const CodableKeyPathTable table;
        return table;
    }
    static void registerType() { registerEvent<SecondNamesake>(); }
};

} // namespace

// With no identifier the "i" key is left out rather than written as null, so the object holds
// exactly three keys. fireAndForget is written as 0 in "s".
TEST(EventPayload, CarriesTheEventAsBase64WithoutAnIdentifierKeyWhenThereIsNone)
{
    auto payload = EventPayload::make(
        RequestProgressEvent<std::int64_t> { 5 }, std::nullopt, EventHandlingScenario::fireAndForget);
    auto json = jsonObject(payload.encode());

    EXPECT_EQ(json.size(), 3u);
    EXPECT_EQ(json.at("n").as_string(), "RequestProgressEvent<Swift.Int>");
    EXPECT_EQ(json.at("v").as_string(), "eyJwcm9ncmVzcyI6NX0="); // {"progress":5}
    EXPECT_EQ(json.at("s").as_int64(), 0);
    EXPECT_FALSE(json.contains("i"));
}

TEST(EventPayload, RoundTripsIdentifierAndScenario)
{
    auto identifier = UUID::random();
    // waitForHandle is written as 1. The round trip compares the raw event bytes, so decoding must
    // return them unchanged, and it must give back the identifier as a UUID equal to the one
    // written.
    auto payload = EventPayload::make(
        RequestProgressEvent<double> { 0.5 }, identifier, EventHandlingScenario::waitForHandle);
    auto json = jsonObject(payload.encode());
    EXPECT_EQ(json.at("i").as_string(), identifier.uuidString());
    EXPECT_EQ(json.at("s").as_int64(), 1);

    auto back = EventPayload::decode(payload.encode());
    EXPECT_EQ(back.name, "RequestProgressEvent<Swift.Double>");
    EXPECT_EQ(back.identifier, identifier);
    EXPECT_EQ(back.data, payload.data);
    EXPECT_EQ(back.scenario, EventHandlingScenario::waitForHandle);
}

TEST(EventPayload, ReadsANullIdentifierAsNoneAndIgnoresUnknownKeys)
{
    // A null "i" decodes the same as an absent one, and the unknown key "x" is skipped rather than
    // rejected.
    auto payload = EventPayload::decode(bytes(R"({"n":"E","i":null,"v":"e30=","s":1,"x":true})"));
    EXPECT_FALSE(payload.identifier.has_value());
    EXPECT_EQ(payload.scenario, EventHandlingScenario::waitForHandle);
}

TEST(EventPayload, FailsToDecodeMalformedEnvelopes)
{
    struct Case {
        std::string_view json;
        DecodingError::Kind kind;
    };
    // Each case breaks one key. A scenario of 2 is out of range and gives dataCorrupted. A missing
    // "v", "n" or "s" gives keyNotFound. An "i" that is not a UUID string gives dataCorrupted, so
    // "i" may be left out but must parse when it is present.
    const Case cases[] = {
        { R"({"n":"E","v":"e30=","s":2})", DecodingError::Kind::dataCorrupted },
        { R"({"n":"E","s":0})", DecodingError::Kind::keyNotFound },
        { R"({"v":"e30=","s":0})", DecodingError::Kind::keyNotFound },
        { R"({"n":"E","v":"e30="})", DecodingError::Kind::keyNotFound },
        { R"({"n":"E","i":"nope","v":"e30=","s":0})", DecodingError::Kind::dataCorrupted },
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.json);
        try {
            EventPayload::decode(bytes(testCase.json));
            // ADD_FAILURE marks a case that decoded without failing but lets the loop go on to the
            // remaining cases.
            ADD_FAILURE() << "decoded";
        } catch (const DecodingError& error) {
            EXPECT_EQ(error.kind(), testCase.kind);
        }
    }
}

TEST(EventHandlingScenario, ExistsOnlyForZeroAndOne)
{
    EXPECT_EQ(eventHandlingScenario(0), EventHandlingScenario::fireAndForget);
    EXPECT_EQ(eventHandlingScenario(1), EventHandlingScenario::waitForHandle);
    // Only 0 and 1 map to a scenario. Any other value, negative ones included, gives nullopt,
    // which is why "s":2 fails to decode in the test above.
    EXPECT_FALSE(eventHandlingScenario(2).has_value());
    EXPECT_FALSE(eventHandlingScenario(-1).has_value());
}

TEST(EventProtocol, NamesEventsByTheirUnqualifiedName)
{
    // Each progress instantiation gets a name of its own spelled with its Swift value type,
    // std::int64_t as Swift.Int and double as Swift.Double. Other events drop their module prefix,
    // so "ModuleA.SharedNameEvent" becomes "SharedNameEvent".
    EXPECT_EQ(eventName<RequestProgressEvent<std::int64_t>>(), "RequestProgressEvent<Swift.Int>");
    EXPECT_EQ(eventName<RequestProgressEvent<double>>(), "RequestProgressEvent<Swift.Double>");
    EXPECT_EQ(eventName<FirstNamesake>(), "SharedNameEvent");
    // The DynamicValue overload gives the same name for a type-erased event as the typed overload
    // gives for its type.
    EXPECT_EQ(eventName(DynamicValue::make(RequestProgressEvent<std::int64_t> { 1 })),
        "RequestProgressEvent<Swift.Int>");
}

TEST(EventProtocol, KeepsTheFirstTypeRegisteredUnderAName)
{
    // The first type registered under a name wins. Registering FirstNamesake twice and then
    // SecondNamesake leaves one entry, and both its qualified name and its decoder are
    // FirstNamesake's.
    FirstNamesake::registerType();
    FirstNamesake::registerType();
    SecondNamesake::registerType();

    auto types = registeredEventTypes();
    ASSERT_EQ(types.count("SharedNameEvent"), 1u);
    const auto& entry = types.at("SharedNameEvent");
    EXPECT_EQ(entry.qualifiedName, "ModuleA.SharedNameEvent");
    auto event = entry.decode(bytes(R"({"value":7})"));
    ASSERT_NE(event.getIf<FirstNamesake>(), nullptr);
    EXPECT_EQ(event.getIf<FirstNamesake>()->value, 7);
}

TEST(EventProtocol, RegistersEachProgressTypeAsAnEventOfItsOwn)
{
    // The two instantiations give two entries. The Double entry's decoder reads "progress" as a
    // double, and 0.25 is exact in binary, so it compares equal.
    RequestProgressEvent<std::int64_t>::registerType();
    RequestProgressEvent<double>::registerType();

    auto types = registeredEventTypes();
    ASSERT_TRUE(types.contains("RequestProgressEvent<Swift.Int>"));
    ASSERT_TRUE(types.contains("RequestProgressEvent<Swift.Double>"));
    auto event = types.at("RequestProgressEvent<Swift.Double>").decode(bytes(R"({"progress":0.25})"));
    ASSERT_NE(event.getIf<RequestProgressEvent<double>>(), nullptr);
    EXPECT_EQ(event.getIf<RequestProgressEvent<double>>()->progress, 0.25);
}
