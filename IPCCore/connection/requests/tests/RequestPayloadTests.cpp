/*
 * Tests how a request becomes the envelope sent over the connection and back.
 * `RequestPayload::make` picks the domain, the short type name, the priority and a fresh
 * identifier. `encode` writes the JSON keys `id`, `d`, `t` and `v`, plus `p` and `pid` when they
 * are set, and `decode` reads them back or throws a `DecodingError` of a stated kind. The
 * `AnyIPCRequest` tests check that the type-erased form keeps the preferred time-out and priority,
 * and that it builds the same description as `requestDescription`.
 */
#include "IPCCore/connection/events/GetSubscribersCountRequest.h"
#include "IPCCore/connection/requests/HandshakeRequest.h"
#include "IPCCore/connection/requests/RequestPayload.h"
#include "IPCCore/connection/events/UpdateEventSubscriptionsRequest.h"
#include "IPCCore/connection/tests/support/FrameBytes.h"
#include "IPCCore/connection/tests/support/TestServiceDomain.h"

#include "platform/foundation/DecodingError.h"

#include <gtest/gtest.h>

using namespace IPCCore;
using IPCCore::testing::bytes;
using IPCCore::testing::jsonObject;
using IPCCore::testing::service::TypedSlowEchoRequest;
using platform::concurrency::TaskPriority;
using platform::foundation::Data;
using platform::foundation::DecodingError;
using platform::foundation::UUID;

namespace {

// A request with both a preferred priority and a preferred time-out, and with a qualified type
// name. It lets the tests see the call's priority win over the preferred one, and the leading name
// part dropped from the envelope's type.
struct PreferringRequest {
    static constexpr std::string_view typeName = "IPCCoreTests.Outer.PreferringRequest";
    using DomainDescriptor = EventsRequestDomainDescriptor;
    using Response = None;
    static constexpr auto codingFields = std::tuple {};
    std::optional<TaskPriority> preferredPriority() const { return TaskPriority::low; }
    std::optional<double> preferredTimeout() const { return 5.0; }
};

// Reads payload bytes as text, so request JSON can be compared as a string.
std::string text(const Data& data)
{
    return std::string(data.begin(), data.end());
}

} // namespace

TEST(RequestPayload, EncodesTheSubscriberCountRequestWithExactlyFourKeys)
{
    auto json = jsonObject(RequestPayload::make(GetSubscribersCountRequest {}).encode());

    // Four keys: with no priority and no progress identifier, `p` and `pid` are left out rather
    // than written as null.
    EXPECT_EQ(json.size(), 4u);
    EXPECT_EQ(json.at("d").as_string(), "EventsRequestDomain");
    EXPECT_EQ(json.at("t").as_string(), "GetSubscribersCountRequest");
    // The request's JSON travels as Base64 text, never inline: "{}".
    EXPECT_EQ(json.at("v").as_string(), "e30=");
    // Parsing the identifier and rendering it again must give back exactly the text that was sent.
    auto identifier = UUID::fromString(json.at("id").as_string());
    ASSERT_TRUE(identifier.has_value());
    EXPECT_EQ(identifier->uuidString(), json.at("id").as_string()); // upper case, canonical
}

TEST(RequestPayload, EncodesTheHandshakeWithItsPriorityAndDomainNames)
{
    // The envelope's domain comes from the request type's descriptor, here the connectivity
    // domain, not from the domain names listed inside the client info.
    HandshakeRequest handshake { ClientInfo { { "ConnectivityRequestDomain", "EventsRequestDomain" } } };
    auto payload = RequestPayload::make(handshake, TaskPriority::high);
    auto json = jsonObject(payload.encode());

    EXPECT_EQ(json.at("d").as_string(), "ConnectivityRequestDomain");
    EXPECT_EQ(json.at("t").as_string(), "HandshakeRequest");
    // `TaskPriority::high` is written as 25. No progress identifier was given, so `pid` is absent.
    EXPECT_EQ(json.at("p").as_int64(), 25);
    EXPECT_FALSE(json.contains("pid"));
    // `data` holds the request's own JSON, so it can be parsed directly to check that both domain
    // names arrived.
    auto request = jsonObject(payload.data);
    auto names = request.at("clientInfo").as_object().at("registeredRequestDomains").as_array();
    EXPECT_EQ(names.size(), 2u);
}

TEST(RequestPayload, TakesTheCallPriorityOverThePreferredOne)
{
    struct Case {
        std::optional<TaskPriority> callPriority;
        std::optional<std::uint8_t> expected;
    };
    // In the first case there is no call priority, so the request's preferred `low` is used,
    // written as 17. In the second, the call's `high` (25) wins over the preference.
    for (auto [callPriority, expected] : { Case { std::nullopt, 17 }, Case { TaskPriority::high, 25 } }) {
        auto payload = RequestPayload::make(PreferringRequest {}, callPriority);
        ASSERT_TRUE(payload.priority.has_value());
        EXPECT_EQ(payload.priority->rawValue, *expected);
    }
    // A request with no preference, sent with no call priority, gets no priority at all.
    EXPECT_FALSE(RequestPayload::make(GetSubscribersCountRequest {}).priority.has_value());
    // The type keeps everything after the first dotted component:
    // IPCCoreTests.Outer.PreferringRequest becomes Outer.PreferringRequest.
    EXPECT_EQ(RequestPayload::make(PreferringRequest {}).type, "Outer.PreferringRequest");
}

TEST(RequestPayload, GivesEveryEnvelopeANewIdentifier)
{
    GetSubscribersCountRequest request;
    // Identifiers are drawn for each envelope, not for each request value, so two envelopes of the
    // same request still differ.
    EXPECT_NE(RequestPayload::make(request).identifier, RequestPayload::make(request).identifier);
}

TEST(RequestPayload, RoundTripsEveryField)
{
    auto progressIdentifier = UUID::random();
    // Both optional fields are set, so their encoding is exercised and not only their omission.
    auto payload = RequestPayload::make(
        UpdateEventSubscriptionsRequest { { "A" }, { "B" } }, TaskPriority(200), progressIdentifier);

    auto back = RequestPayload::decode(payload.encode());

    EXPECT_EQ(back.identifier, payload.identifier);
    EXPECT_EQ(back.domain, payload.domain);
    EXPECT_EQ(back.type, payload.type);
    EXPECT_EQ(back.data, payload.data);
    EXPECT_EQ(back.priority, TaskPriority(200));
    EXPECT_EQ(back.progressIdentifier, progressIdentifier);
}

TEST(RequestPayload, DecodesOptionalKeysAsAbsentWhenNullOrMissingAndIgnoresOthers)
{
    // Null `p` and `pid` decode as absent, the same as missing keys, and the unknown key `x` is
    // ignored instead of failing the decode.
    auto payload = RequestPayload::decode(bytes(
        R"({"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","d":"D","t":"T","v":"e30=","p":null,"pid":null,"x":1})"));

    EXPECT_EQ(payload.identifier.uuidString(), "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
    EXPECT_EQ(text(payload.data), "{}");
    EXPECT_FALSE(payload.priority.has_value());
    EXPECT_FALSE(payload.progressIdentifier.has_value());
}

TEST(RequestPayload, FailsToDecodeMalformedEnvelopes)
{
    struct Case {
        std::string_view json;
        DecodingError::Kind kind;
    };
    // The cases in order: no `v`; no `id`; an `id` that is not a UUID; a `v` that is an object
    // rather than Base64 text; a priority of 256, rejected even though 200 round-trips above;
    // input that is not JSON at all.
    const Case cases[] = {
        { R"({"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","d":"D","t":"T"})",
            DecodingError::Kind::keyNotFound },
        { R"({"d":"D","t":"T","v":"e30="})", DecodingError::Kind::keyNotFound },
        { R"({"id":"not-a-uuid","d":"D","t":"T","v":"e30="})", DecodingError::Kind::dataCorrupted },
        { R"({"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","d":"D","t":"T","v":{}})",
            DecodingError::Kind::typeMismatch },
        { R"({"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","d":"D","t":"T","v":"e30=","p":256})",
            DecodingError::Kind::dataCorrupted },
        { R"(not json)", DecodingError::Kind::dataCorrupted },
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.json);
        // A decode that succeeds counts as a failure. Only `DecodingError` is caught, so any other
        // exception also fails the test.
        try {
            RequestPayload::decode(bytes(testCase.json));
            ADD_FAILURE() << "decoded";
        } catch (const DecodingError& error) {
            EXPECT_EQ(error.kind(), testCase.kind);
        }
    }
}

TEST(AnyIPCRequest, CarriesWhatTheTimeoutAndPriorityRulesRead)
{
    // The erased request copies the preferred time-out and priority as plain values, so they can
    // be read without knowing the request's type.
    auto erased = AnyIPCRequest::make(PreferringRequest {});

    EXPECT_EQ(erased.preferredTimeout, 5.0);
    EXPECT_EQ(erased.preferredPriority, TaskPriority::low);
    EXPECT_FALSE(erased.defaultRequestTimeout.has_value());
    // With no description of its own, a request is described by its short type name followed by
    // its JSON.
    EXPECT_EQ(erased.description(), "PreferringRequest({})");

    auto plain = AnyIPCRequest::make(GetSubscribersCountRequest {});
    EXPECT_FALSE(plain.preferredTimeout.has_value());
    EXPECT_FALSE(plain.preferredPriority.has_value());
}

TEST(AnyIPCRequest, DescribesARequestByItsOwnDescriptionWhenItsTypeGivesOne)
{
    // This request type supplies its own description, which gives the text's length (17 bytes) in
    // place of the text itself.
    const TypedSlowEchoRequest typed { "zq7secret hunter2" };
    auto erased = AnyIPCRequest::make(typed);
    EXPECT_EQ(erased.description(), "SlowEchoRequest(text: 17 bytes)");
    EXPECT_EQ(requestDescription(typed), "SlowEchoRequest(text: 17 bytes)");
    // The text still travels: only the description leaves it out.
    EXPECT_EQ(text(erased.data), R"({"text":"zq7secret hunter2","seconds":0})");

    // Without one: the short type name and the JSON, the same both ways.
    HandshakeRequest handshake { ClientInfo { { "EventsRequestDomain" } } };
    // The free function and the erased form must agree, whether or not the type gives a
    // description.
    EXPECT_EQ(requestDescription(handshake), AnyIPCRequest::make(handshake).description());
    EXPECT_EQ(requestDescription(GetSubscribersCountRequest {}), "GetSubscribersCountRequest({})");
}
