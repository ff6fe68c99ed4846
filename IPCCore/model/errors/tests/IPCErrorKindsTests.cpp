/*
 * Checks each of the twenty IPCError kinds on its own, without an IPCError around it. allKinds
 * gives one KindCase per kind in code order, and one loop compares each case's qualified name,
 * code, message, JSON and decode-then-encode round trip. The other tests cover edge cases: how a
 * timeout is written, empty fields, extra or missing JSON members, fieldless kinds, and a timeout
 * that cannot be coded.
 */
#include "IPCCore/model/errors/IPCErrorKinds.h"

#include "platform/foundation/DecodingError.h"
#include "platform/foundation/JSONDecoder.h"
#include "platform/foundation/JSONEncoder.h"
#include "platform/foundation/TypeName.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

namespace IPCCore {
namespace {

using platform::foundation::DecodingError;
using platform::foundation::JSONDecoder;
using platform::foundation::JSONEncoder;

// Erases the kind's type so that one loop can test every kind. The encode and roundTrip lambdas
// keep the concrete Kind.
struct KindCase {
    std::string name;
    std::int64_t code;
    std::string message;
    std::string expectedMessage;
    std::string expectedJSON;
    std::function<std::string()> encode;
    // Decodes the JSON as the kind and encodes the result again.
    std::function<std::string(const std::string&)> roundTrip;
};

// Name, code and message are taken when the case is built. encode works on a copy of the kind
// captured by value.
template<typename Kind>
KindCase kindCase(Kind kind, std::string expectedMessage, std::string expectedJSON)
{
    return KindCase {
        platform::foundation::qualifiedTypeName<Kind>(),
        Kind::code,
        kind.errorMessage(),
        std::move(expectedMessage),
        std::move(expectedJSON),
        [kind] { return JSONEncoder().encodeToString(kind); },
        [](const std::string& json) { return JSONEncoder().encodeToString(JSONDecoder().decode<Kind>(json)); },
    };
}

// The position in this list is the kind's code minus one. The main test checks entry i against
// code i + 1, so reordering or inserting entries makes it fail.
std::vector<KindCase> allKinds()
{
    using E = IPCError;
    return {
        kindCase(E::ConnectionTimedOut { 60 }, "Server connection is timed out after 60.0s of waiting",
            R"({"timeout":60})"),
        kindCase(E::RequestTimedOut { "Search" }, "XPC request of type: \"Search\" is timed out",
            R"({"requestDescription":"Search"})"),
        kindCase(E::ProxyTypeMismatch {}, "internal inconsistency, proxy type mismatched", "{}"),
        kindCase(E::UnknownError {}, "unknown error occurred", "{}"),
        kindCase(E::Cancelled { "user" }, "Operation cancelled, reason: user", R"({"reason":"user"})"),
        kindCase(E::MissingRequestHandler { "D" }, "Fail to lookup request handler for domain: \"D\"",
            R"({"domain":"D"})"),
        kindCase(E::UnknownRequestType { "R" }, "Internal inconsistency, unknown request type: \"R\"",
            R"({"type":"R"})"),
        kindCase(E::UnregisteredStorage { "k" },
            "Storage lookup failure, storage with key \"k\" is not registered on server", R"({"key":"k"})"),
        kindCase(E::FailToLookup { "IPCClient" }, "Fail to lookup IPCClient", R"({"service":"IPCClient"})"),
        kindCase(E::IncompatibleClient { "too old" }, "Incompatible client: too old", R"({"message":"too old"})"),
        kindCase(E::UnregisteredRequestDomain { "Nope" }, "Unregistered request domain. Nope",
            R"({"message":"Nope"})"),
        kindCase(E::NoConnection {}, "No connection at this point.", "{}"),
        kindCase(E::ConnectionRefused {}, "Connection refused.", "{}"),
        kindCase(E::FailToIdentifyCallerConnection {}, "Failed to identify connection that called request.", "{}"),
        kindCase(E::EventSendingErrorsOccurred {}, "An errors occurred while sending event.", "{}"),
        kindCase(E::TypeMismatch { "Int", "String" }, "Unexpected type. Expected: Int, actual: String",
            R"({"expectedType":"Int","actualType":"String"})"),
        // No blank between "type" and the opening quote.
        kindCase(E::UnregisteredEventType { "X" }, "Event handling failure, event with type\"X\" is not registered.",
            R"({"typeName":"X"})"),
        // The progress type comes first in the message, last in the fields.
        kindCase(E::FailToDecodeRequestProgressData { "R", "P" },
            "Failed to decode progress data of type: P for request: R",
            R"({"requestType":"R","progressType":"P"})"),
        kindCase(E::FailToReportProgress { "R", "gone" }, "Failed to report progress of: R because gone",
            R"({"request":"R","cause":"gone"})"),
        kindCase(E::TaskCancelled {}, "Operation cancelled", "{}"),
    };
}

TEST(IPCErrorKinds, HaveTheirCodeNameMessageAndJSON)
{
    const std::vector<std::string> namesInCodeOrder = { "ConnectionTimedOut", "RequestTimedOut", "ProxyTypeMismatch",
        "UnknownError", "Cancelled", "MissingRequestHandler", "UnknownRequestType", "UnregisteredStorage",
        "FailToLookup", "IncompatibleClient", "UnregisteredRequestDomain", "NoConnection", "ConnectionRefused",
        "FailToIdentifyCallerConnection", "EventSendingErrorsOccurred", "TypeMismatch", "UnregisteredEventType",
        "FailToDecodeRequestProgressData", "FailToReportProgress", "TaskCancelled" };
    auto kinds = allKinds();
    ASSERT_EQ(kinds.size(), namesInCodeOrder.size());
    for (std::size_t i = 0; i < kinds.size(); ++i) {
        const auto& kind = kinds[i];
        SCOPED_TRACE(kind.name);
        EXPECT_EQ(kind.name, "IPCCore.IPCError." + namesInCodeOrder[i]);
        // Example: entry 0, ConnectionTimedOut, has code 1, and entry 19, TaskCancelled, has code
        // 20.
        EXPECT_EQ(kind.code, static_cast<std::int64_t>(i + 1));
        EXPECT_EQ(kind.message, kind.expectedMessage);
        EXPECT_EQ(kind.encode(), kind.expectedJSON);
        // Decoding the expected JSON and encoding it again must give the same text. This shows
        // each field is read back and written in field order.
        EXPECT_EQ(kind.roundTrip(kind.expectedJSON), kind.expectedJSON);
    }
}

TEST(IPCErrorKinds, ShortNameDropsModuleAndEnclosingType)
{
    EXPECT_EQ(platform::foundation::shortTypeName<IPCError::NoConnection>(), "NoConnection");
    EXPECT_EQ(platform::foundation::unqualifiedTypeName<IPCError::NoConnection>(), "IPCError.NoConnection");
}

// In the message a whole number keeps ".0" (60 gives "60.0") and a large one uses exponent form
// (1e16 gives "1e+16"). The JSON in allKinds writes 60 without ".0".
TEST(IPCErrorKinds, ConnectionTimedOutWritesTimeoutAsPlatformDouble)
{
    const std::vector<std::pair<double, std::string>> cases = {
        { 60, "60.0" },
        { 2.5, "2.5" },
        { 0.1, "0.1" },
        { 1e16, "1e+16" },
    };
    for (const auto& [timeout, text] : cases) {
        EXPECT_EQ(IPCError::ConnectionTimedOut { timeout }.errorMessage(),
            "Server connection is timed out after " + text + "s of waiting");
    }
    EXPECT_EQ(JSONEncoder().encodeToString(IPCError::ConnectionTimedOut { 2.5 }), R"({"timeout":2.5})");
}

TEST(IPCErrorKinds, EmptyFieldLeavesItsPlaceEmpty)
{
    // An empty field leaves its place in the text empty. A default-built TypeMismatch has both of
    // its fields empty.
    EXPECT_EQ(IPCError::IncompatibleClient { "" }.errorMessage(), "Incompatible client: ");
    EXPECT_EQ(IPCError::TypeMismatch {}.errorMessage(), "Unexpected type. Expected: , actual: ");
}

TEST(IPCErrorKinds, DecodingIgnoresUnknownMembers)
{
    // The unknown member "extra" is skipped and the known field is still read.
    auto kind = JSONDecoder().decode<IPCError::FailToLookup>(R"({"service":"x","extra":5})");
    EXPECT_EQ(kind.service, "x");
}

// TypeMismatch reads expectedType before actualType, so when both are missing the error names
// expectedType. A top-level array fails as a type mismatch with an empty coding path.
TEST(IPCErrorKinds, DecodingReportsFirstMissingOrWrongFieldInFieldOrder)
{
    struct Case {
        std::string json;
        DecodingError::Kind kind;
        std::string path;
    };
    const std::vector<Case> cases = {
        { "{}", DecodingError::Kind::keyNotFound, "expectedType" },
        { R"({"actualType":"A"})", DecodingError::Kind::keyNotFound, "expectedType" },
        { R"({"expectedType":"E"})", DecodingError::Kind::keyNotFound, "actualType" },
        { R"({"expectedType":5,"actualType":"A"})", DecodingError::Kind::typeMismatch, "expectedType" },
        { R"({"expectedType":"E","actualType":null})", DecodingError::Kind::valueNotFound, "actualType" },
        { R"(["E","A"])", DecodingError::Kind::typeMismatch, "" },
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.json);
        try {
            JSONDecoder().decode<IPCError::TypeMismatch>(testCase.json);
            ADD_FAILURE() << "decoded";
        } catch (const DecodingError& error) {
            EXPECT_EQ(error.kind(), testCase.kind);
            // A missing key is reported through missingKey(). The other kinds are reported through
            // the coding path, which describes to the field name.
            if (error.kind() == DecodingError::Kind::keyNotFound) {
                ASSERT_TRUE(error.missingKey());
                EXPECT_EQ(error.missingKey()->stringValue(), testCase.path);
            } else {
                EXPECT_EQ(platform::foundation::describe(error.codingPath()), testCase.path);
            }
        }
    }
}

// A kind with no fields reads nothing, so every JSON value decodes as it, null and false included.
TEST(IPCErrorKinds, FieldlessKindDecodesFromAnyJSONValue)
{
    for (const char* json : { "{}", R"({"a":1})", "5", "\"text\"", "[1,2]", "null", "false" }) {
        SCOPED_TRACE(json);
        EXPECT_NO_THROW(JSONDecoder().decode<IPCError::NoConnection>(std::string(json)));
        EXPECT_NO_THROW(JSONDecoder().decode<IPCError::TaskCancelled>(std::string(json)));
    }
}

TEST(IPCErrorKinds, NonFiniteTimeoutHasNoJSONForm)
{
    // JSON has no form for infinity, so encoding throws. The message still formats, showing "inf".
    EXPECT_THROW(JSONEncoder().encode(IPCError::ConnectionTimedOut { std::numeric_limits<double>::infinity() }),
        platform::foundation::EncodingError);
    EXPECT_EQ(IPCError::ConnectionTimedOut { std::numeric_limits<double>::infinity() }.errorMessage(),
        "Server connection is timed out after infs of waiting");
}

} // namespace
} // namespace IPCCore
