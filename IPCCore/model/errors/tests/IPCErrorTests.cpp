/*
 * Tests IPCError values built through the factory functions. Each error has domain "IPCCore", its
 * kind's code and its kind's message, and keeps the coded kind under kErrorTypeKey. An underlying
 * list is stored only when one is given; it is described as given and read back as transferable
 * errors. Further tests rebuild an error with decoded(), pass one through an exception pointer,
 * and tell errors apart with isIPCErrorWithType and isIPCErrorWithCode. The fixture registers
 * every kind once before its tests run.
 */
#include "IPCCore/model/errors/IPCError.h"

#include "IPCCore/model/errors/IPCTransferrableError.h"

#include "platform/foundation/CancellationError.h"

#include <boost/json/parse.hpp>
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <stdexcept>

namespace IPCCore {
namespace {

using platform::foundation::CancellationError;
using platform::foundation::Data;
using platform::foundation::Error;
using platform::foundation::ErrorPointer;
using platform::foundation::NSLocalizedDescriptionKey;
using platform::foundation::UserInfo;
using platform::foundation::UserInfoValue;

// A fold expression that calls registerType on each kind, from left to right.
template<typename... Kinds>
void registerKinds()
{
    (Kinds::registerType(), ...);
}

void registerAllKinds()
{
    using E = IPCError;
    registerKinds<E::ConnectionTimedOut, E::RequestTimedOut, E::ProxyTypeMismatch, E::UnknownError, E::Cancelled,
        E::MissingRequestHandler, E::UnknownRequestType, E::UnregisteredStorage, E::FailToLookup,
        E::IncompatibleClient, E::UnregisteredRequestDomain, E::NoConnection, E::ConnectionRefused,
        E::FailToIdentifyCallerConnection, E::EventSendingErrorsOccurred, E::TypeMismatch, E::UnregisteredEventType,
        E::FailToDecodeRequestProgressData, E::FailToReportProgress, E::TaskCancelled>();
}

class IPCErrorTest : public testing::Test {
protected:
    // Runs once for the whole fixture. The recognition test below is not part of this fixture and
    // registers the kinds itself.
    static void SetUpTestSuite() { registerAllKinds(); }
};

// Gives JSON null when the key is absent and the string "<not bytes>" when the value is not Data.
// Either way, a failed comparison then shows a readable value instead of crashing.
boost::json::value errorTypeJSON(const Error& error)
{
    auto userInfo = error.userInfo();
    auto found = userInfo.find(IPCError::kErrorTypeKey);
    if (found == userInfo.end())
        return nullptr;
    auto* bytes = found->second.getIf<Data>();
    if (!bytes)
        return "<not bytes>";
    // The stored bytes are parsed, so the comparison is between JSON values, not raw text.
    return boost::json::parse(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
}

// Keys come out in the iteration order of UserInfo, which the expected vectors in the tests depend
// on.
std::vector<std::string> keys(const UserInfo& userInfo)
{
    std::vector<std::string> result;
    for (const auto& [key, value] : userInfo)
        result.push_back(key);
    return result;
}

struct FactoryCase {
    // Takes the optional underlying list. std::nullopt and an empty vector give different errors.
    std::function<IPCError(IPCError::UnderlyingErrors)> make;
    std::int64_t code;
    std::string message;
    std::string json;
};

// Expected kind JSON is {"t": qualified type name, "w": [the kind's own JSON]}. The "w" array
// always holds one element.
std::vector<FactoryCase> allFactories()
{
    using E = IPCError;
    return {
        { [](auto u) { return E::connectionTimedOut(60, u); }, 1,
            "Server connection is timed out after 60.0s of waiting",
            R"({"t":"IPCCore.IPCError.ConnectionTimedOut","w":[{"timeout":60}]})" },
        { [](auto u) { return E::requestTimedOut("Req", u); }, 2, "XPC request of type: \"Req\" is timed out",
            R"({"t":"IPCCore.IPCError.RequestTimedOut","w":[{"requestDescription":"Req"}]})" },
        { [](auto u) { return E::proxyTypeMismatch(u); }, 3, "internal inconsistency, proxy type mismatched",
            R"({"t":"IPCCore.IPCError.ProxyTypeMismatch","w":[{}]})" },
        { [](auto u) { return E::unknownError(u); }, 4, "unknown error occurred",
            R"({"t":"IPCCore.IPCError.UnknownError","w":[{}]})" },
        { [](auto u) { return E::cancelled("why", u); }, 5, "Operation cancelled, reason: why",
            R"({"t":"IPCCore.IPCError.Cancelled","w":[{"reason":"why"}]})" },
        { [](auto u) { return E::missingRequestHandler("Dom", u); }, 6,
            "Fail to lookup request handler for domain: \"Dom\"",
            R"({"t":"IPCCore.IPCError.MissingRequestHandler","w":[{"domain":"Dom"}]})" },
        { [](auto u) { return E::unknownRequestType("T", u); }, 7, "Internal inconsistency, unknown request type: \"T\"",
            R"({"t":"IPCCore.IPCError.UnknownRequestType","w":[{"type":"T"}]})" },
        { [](auto u) { return E::unregisteredStorage("K", u); }, 8,
            "Storage lookup failure, storage with key \"K\" is not registered on server",
            R"({"t":"IPCCore.IPCError.UnregisteredStorage","w":[{"key":"K"}]})" },
        { [](auto u) { return E::failToLookup("IPCClient", u); }, 9, "Fail to lookup IPCClient",
            R"({"t":"IPCCore.IPCError.FailToLookup","w":[{"service":"IPCClient"}]})" },
        { [](auto u) { return E::incompatibleClient("m", u); }, 10, "Incompatible client: m",
            R"({"t":"IPCCore.IPCError.IncompatibleClient","w":[{"message":"m"}]})" },
        { [](auto u) { return E::unregisteredRequestDomain("m", u); }, 11, "Unregistered request domain. m",
            R"({"t":"IPCCore.IPCError.UnregisteredRequestDomain","w":[{"message":"m"}]})" },
        { [](auto u) { return E::noConnection(u); }, 12, "No connection at this point.",
            R"({"t":"IPCCore.IPCError.NoConnection","w":[{}]})" },
        { [](auto u) { return E::connectionRefused(u); }, 13, "Connection refused.",
            R"({"t":"IPCCore.IPCError.ConnectionRefused","w":[{}]})" },
        { [](auto u) { return E::failToIdentifyCallerConnection(u); }, 14,
            "Failed to identify connection that called request.",
            R"({"t":"IPCCore.IPCError.FailToIdentifyCallerConnection","w":[{}]})" },
        { [](auto u) { return E::eventSendingErrorsOccurred(u); }, 15, "An errors occurred while sending event.",
            R"({"t":"IPCCore.IPCError.EventSendingErrorsOccurred","w":[{}]})" },
        { [](auto u) { return E::typeMismatch("A", "B", u); }, 16, "Unexpected type. Expected: A, actual: B",
            R"({"t":"IPCCore.IPCError.TypeMismatch","w":[{"expectedType":"A","actualType":"B"}]})" },
        { [](auto u) { return E::unregisteredEventType("Ev", u); }, 17,
            "Event handling failure, event with type\"Ev\" is not registered.",
            R"({"t":"IPCCore.IPCError.UnregisteredEventType","w":[{"typeName":"Ev"}]})" },
        { [](auto u) { return E::failToDecodeRequestProgressData("R", "P", u); }, 18,
            "Failed to decode progress data of type: P for request: R",
            R"({"t":"IPCCore.IPCError.FailToDecodeRequestProgressData","w":[{"requestType":"R","progressType":"P"}]})" },
        { [](auto u) { return E::failToReportProgress("R", "C", u); }, 19, "Failed to report progress of: R because C",
            R"({"t":"IPCCore.IPCError.FailToReportProgress","w":[{"request":"R","cause":"C"}]})" },
        { [](auto u) { return E::taskCancelled(u); }, 20, "Operation cancelled",
            R"({"t":"IPCCore.IPCError.TaskCancelled","w":[{}]})" },
    };
}

TEST_F(IPCErrorTest, FactoriesBuildDomainCodeDescriptionAndCodedKind)
{
    for (const auto& factory : allFactories()) {
        SCOPED_TRACE(factory.json);
        // With no list given, no underlying key is stored, so the user info holds exactly two
        // keys.
        IPCError error = factory.make(std::nullopt);
        EXPECT_EQ(error.domain(), "IPCCore");
        EXPECT_EQ(error.code(), factory.code);
        EXPECT_EQ(error.localizedDescription(), factory.message);
        EXPECT_STREQ(error.what(), factory.message.c_str());
        EXPECT_EQ(errorTypeJSON(error), boost::json::parse(factory.json));
        EXPECT_EQ(keys(error.userInfo()),
            (std::vector<std::string> { "IPCCore-error-type", std::string(NSLocalizedDescriptionKey) }));
        EXPECT_TRUE(error.underlyingErrors().empty());
    }
}

TEST_F(IPCErrorTest, EmptyUnderlyingListIsKeptAndDescribed)
{
    for (const auto& factory : allFactories()) {
        SCOPED_TRACE(factory.json);
        // An empty vector is stored as an empty list. It adds " underlyingErrors: [[]]" to the
        // message, for example "No connection at this point. underlyingErrors: [[]]".
        IPCError error = factory.make(std::vector<ErrorPointer> {});
        EXPECT_EQ(error.localizedDescription(), factory.message + " underlyingErrors: [[]]");
        auto userInfo = error.userInfo();
        ASSERT_TRUE(userInfo.contains(IPCError::kUnderlyingErrorsKey));
        auto* list = userInfo.at(std::string(IPCError::kUnderlyingErrorsKey)).getIf<UserInfoValue::List>();
        ASSERT_NE(list, nullptr);
        EXPECT_TRUE(list->empty());
        EXPECT_TRUE(error.underlyingErrors().empty());
        EXPECT_EQ(errorTypeJSON(error), boost::json::parse(factory.json));
    }
}

TEST_F(IPCErrorTest, UnderlyingErrorsAreStoredTransferrableAndDescribedAsGiven)
{
    // This error carries a private key, and the description is expected to show it. The stored
    // copy is expected to drop it.
    auto first = Error::make(Error("Other", 3,
        { { std::string(NSLocalizedDescriptionKey), "first" }, { "_private", "hidden" } }));
    auto cancelled = Error::make(CancellationError());
    auto error = IPCError::eventSendingErrorsOccurred(std::vector { first, cancelled });

    // The description lists the errors as given (private key included), in
    // a list text of its own inside the outer brackets.
    EXPECT_EQ(error.localizedDescription(),
        "An errors occurred while sending event. underlyingErrors: [[" + first->debugDescription() + ", "
            + cancelled->debugDescription() + "]]");

    auto underlying = error.underlyingErrors();
    ASSERT_EQ(underlying.size(), 2u);
    auto* transferrable = dynamic_cast<const IPCTransferrableError*>(underlying[0].get());
    ASSERT_NE(transferrable, nullptr);
    EXPECT_EQ(transferrable->domain(), "Other");
    EXPECT_EQ(transferrable->code(), 3);
    EXPECT_EQ(transferrable->localizedDescription(), "first");
    EXPECT_FALSE(transferrable->userInfo().contains("_private"));

    // Here isIPCErrorWithCode is true, so the cancellation is stored as an IPCError proper, not as
    // a transferable error.
    EXPECT_TRUE(isIPCErrorWithCode(*underlying[1], IPCError::TaskCancelled::code));
    EXPECT_EQ(underlying[1]->localizedDescription(), "Operation cancelled");
    EXPECT_TRUE(underlying[1]->underlyingErrors().empty());
}

TEST_F(IPCErrorTest, UnderlyingErrorsIgnoreThePlatformKeys)
{
    auto nested = Error::make(Error("Other", 1));
    // decoded() rebuilds from a code and a user info. Only kUnderlyingErrorsKey is read for
    // underlying errors; the platform's own keys are ignored.
    auto error = IPCError::decoded(12,
        { { std::string(platform::foundation::NSUnderlyingErrorKey), nested },
            { std::string(platform::foundation::NSMultipleUnderlyingErrorsKey), UserInfoValue::List { nested } } });
    EXPECT_TRUE(error.underlyingErrors().empty());
}

// A peer could send a list that holds something besides errors; it must not
// be read as a shorter list of errors.
TEST_F(IPCErrorTest, UnderlyingErrorsAreEmptyWhenTheListHoldsOtherValues)
{
    auto nested = Error::make(Error("Other", 1));
    // The three cases are a string, a list mixing an error with text, and a single error that is
    // not inside a list.
    const std::vector<UserInfoValue> malformed = {
        UserInfoValue("not a list"),
        UserInfoValue(UserInfoValue::List { nested, "text" }),
        UserInfoValue(nested),
    };
    for (const auto& value : malformed) {
        SCOPED_TRACE(value.description());
        auto error = IPCError::decoded(15, { { std::string(IPCError::kUnderlyingErrorsKey), value } });
        EXPECT_TRUE(error.underlyingErrors().empty());
    }
}

TEST_F(IPCErrorTest, UncodableKindStillGivesDomainCodeAndMessage)
{
    // The kind cannot be coded, so kErrorTypeKey is left out. Domain, code and message still come
    // from the kind.
    auto error = IPCError::connectionTimedOut(std::numeric_limits<double>::infinity());
    EXPECT_EQ(error.domain(), "IPCCore");
    EXPECT_EQ(error.code(), 1);
    EXPECT_EQ(error.localizedDescription(), "Server connection is timed out after infs of waiting");
    EXPECT_FALSE(error.userInfo().contains(IPCError::kErrorTypeKey));
}

TEST_F(IPCErrorTest, DecodedErrorEqualsTheOneSent)
{
    auto nested = Error::make(Error("Other", 4, { { "detail", 7 } }));
    auto sent = IPCError::failToReportProgress("R", "C", std::vector { nested });
    // Rebuilding from code and user info is what a receiver does, and the result must match the
    // sent error field by field.
    auto received = IPCError::decoded(sent.code(), sent.userInfo());

    EXPECT_EQ(received.domain(), sent.domain());
    EXPECT_EQ(received.code(), sent.code());
    EXPECT_EQ(received.userInfo(), sent.userInfo());
    EXPECT_EQ(received.localizedDescription(), sent.localizedDescription());
    ASSERT_EQ(received.underlyingErrors().size(), 1u);
    // The errors are compared as user-info values rather than as pointers.
    EXPECT_EQ(UserInfoValue(received.underlyingErrors()[0]), UserInfoValue(sent.underlyingErrors()[0]));
}

TEST_F(IPCErrorTest, ThrownErrorKeepsItsClassThroughExceptionPointers)
{
    std::exception_ptr thrown;
    try {
        // The error is thrown by value. The exception pointer keeps its dynamic type, so it stays
        // an IPCError.
        throw IPCError::noConnection();
    } catch (...) {
        thrown = std::current_exception();
    }
    EXPECT_TRUE(isIPCErrorWithType<IPCError::NoConnection>(thrown));
    EXPECT_TRUE(isIPCErrorWithCode(thrown, 12));
    // Bridging returns the IPCError itself, not a generic foreign-exception error.
    auto error = Error::from(thrown);
    EXPECT_NE(dynamic_cast<const IPCError*>(error.get()), nullptr);
    EXPECT_EQ(error->localizedDescription(), "No connection at this point.");
}

// isIPCErrorWithType matches on domain and the kind's code, whatever the error's class.
// isIPCErrorWithCode also requires the IPCError class. The table shows where the two differ.
TEST(IPCErrorRecognition, TellsKindsApartByDomainAndCode)
{
    registerAllKinds();
    auto ipcError = IPCError::taskCancelled();
    IPCTransferrableError transferrable("IPCCore", 20);
    IPCTransferrableError otherDomain("Elsewhere", 20);
    // A plain Error with the same domain and code counts as the kind too.
    Error plain("IPCCore", 20);

    struct Case {
        const char* name;
        const Error& error;
        bool withType;
        bool withCode;
    };
    const Case cases[] = {
        { "IPCError", ipcError, true, true },
        { "transferable, same domain and code", transferrable, true, false },
        { "plain error, same domain and code", plain, true, false },
        { "other domain, same code", otherDomain, false, false },
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        EXPECT_EQ(isIPCErrorWithType<IPCError::TaskCancelled>(testCase.error), testCase.withType);
        EXPECT_EQ(isIPCErrorWithCode(testCase.error, 20), testCase.withCode);
        EXPECT_FALSE(isIPCErrorWithType<IPCError::NoConnection>(testCase.error));
        EXPECT_FALSE(isIPCErrorWithCode(testCase.error, 12));
    }

    // Code 12 is NoConnection's code, but the domain differs, so it is not recognised.
    EXPECT_FALSE(isIPCErrorWithType<IPCError::NoConnection>(Error("NSPOSIXErrorDomain", 12)));
    // A foreign exception bridges to domain "CppException", code 1.
    EXPECT_FALSE(isIPCErrorWithType<IPCError::ConnectionTimedOut>(std::make_exception_ptr(std::runtime_error("x"))));
    // A null exception pointer gives false from both checks; no abort is expected.
    EXPECT_FALSE(isIPCErrorWithType<IPCError::UnknownError>(std::exception_ptr()));
    EXPECT_FALSE(isIPCErrorWithCode(std::exception_ptr(), 4));
}

} // namespace
} // namespace IPCCore
