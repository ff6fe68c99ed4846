/*
 * Tests makeTransferrableError and IPCTransferrableError. acrossConnection imitates a wire: it
 * keeps only domain, code and presented user info, and turns every nested error into a plain
 * Error. The tests cover cancellation becoming TaskCancelled, private-key filtering by first
 * user-perceived character, values kept or converted, underlying errors, converting twice, and a
 * full server-to-client trip in which the client rebuilds an IPCTransferrableError from what
 * arrived.
 */
#include "IPCCore/model/errors/IPCTransferrableError.h"

#include "IPCCore/model/errors/IPCError.h"

#include "platform/foundation/CancellationError.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <type_traits>

namespace IPCCore {
namespace {

using platform::foundation::CancellationError;
using platform::foundation::Data;
using platform::foundation::Date;
using platform::foundation::Error;
using platform::foundation::ErrorPointer;
using platform::foundation::NSLocalizedDescriptionKey;
using platform::foundation::NSMultipleUnderlyingErrorsKey;
using platform::foundation::NSUnderlyingErrorKey;
using platform::foundation::URL;
using platform::foundation::UserInfo;
using platform::foundation::UserInfoValue;

// Throws instead of returning null, so a wrong class fails the test with the error's debug
// description.
const IPCTransferrableError& asTransferrable(const ErrorPointer& error)
{
    auto* transferrable = dynamic_cast<const IPCTransferrableError*>(error.get());
    if (!transferrable)
        throw std::logic_error("not an IPCTransferrableError: " + error->debugDescription());
    return *transferrable;
}

// Declared ahead because the two overloads call each other.
UserInfoValue acrossConnection(const UserInfoValue& value);

// What a connection delivers of an error: its domain, code and presented
// user info, with every nested error, at any depth, arriving as a plain
// error of its own presented form.
ErrorPointer acrossConnection(const Error& error)
{
    UserInfo received;
    // Reads the presented user info, so private keys never cross. Each value is copied through the
    // wire form recursively.
    for (const auto& [key, value] : error.userInfo())
        received.emplace(key, acrossConnection(value));
    // The result is a plain Error, so the sender's class is lost, as across a real connection.
    return Error::make(Error(error.domain(), error.code(), std::move(received)));
}

UserInfoValue acrossConnection(const UserInfoValue& value)
{
    if (auto* error = value.getIf<ErrorPointer>())
        return acrossConnection(**error);
    // Unlike transferrableUserInfoValue, this descends into lists and maps, so nested errors at
    // any depth arrive as plain errors.
    if (auto* list = value.getIf<UserInfoValue::List>()) {
        UserInfoValue::List received;
        for (const auto& element : *list)
            received.push_back(acrossConnection(element));
        return received;
    }
    if (auto* map = value.getIf<UserInfo>()) {
        UserInfo received;
        for (const auto& [key, element] : *map)
            received.emplace(key, acrossConnection(element));
        return received;
    }
    return value;
}

TEST(IPCTransferrableError, CancellationBecomesTaskCancelled)
{
    IPCError::TaskCancelled::registerType();
    // Covers both overloads, the Error one and the exception-pointer one.
    for (auto converted : { makeTransferrableError(CancellationError()),
             makeTransferrableError(std::make_exception_ptr(CancellationError())) }) {
        EXPECT_NE(dynamic_cast<const IPCError*>(converted.get()), nullptr);
        EXPECT_EQ(converted->domain(), "IPCCore");
        EXPECT_EQ(converted->code(), 20);
        EXPECT_EQ(converted->localizedDescription(), "Operation cancelled");
        // taskCancelled is made without a list, so no underlying key appears.
        EXPECT_FALSE(converted->userInfo().contains(IPCError::kUnderlyingErrorsKey));
    }
}

TEST(IPCTransferrableError, KeepsDomainCodeAndDescription)
{
    struct Case {
        const char* name;
        ErrorPointer converted;
        std::string domain;
        std::int64_t code;
        std::string description;
    };
    const Case cases[] = {
        { "plain error", makeTransferrableError(Error("Other", 7, { { std::string(NSLocalizedDescriptionKey), "bad" } })),
            "Other", 7, "bad" },
        { "no domain", makeTransferrableError(Error("", 3)), "", 3,
            "The operation couldn\u2019t be completed. ( error 3.)" },
        { "foreign exception", makeTransferrableError(std::make_exception_ptr(std::runtime_error("boom"))),
            std::string(platform::foundation::kForeignExceptionDomain), 1, "boom" },
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        const auto& error = asTransferrable(testCase.converted);
        EXPECT_EQ(error.domain(), testCase.domain);
        EXPECT_EQ(error.code(), testCase.code);
        EXPECT_EQ(error.localizedDescription(), testCase.description);
    }
}

TEST(IPCTransferrableError, IPCErrorBecomesTransferrableWithSameUserInfo)
{
    IPCError::NoConnection::registerType();
    // The empty list adds kUnderlyingErrorsKey, so three keys are expected: kind, description and
    // the list.
    auto original = IPCError::noConnection(std::vector<ErrorPointer> {});
    auto pointer = makeTransferrableError(original);
    const auto& converted = asTransferrable(pointer);

    EXPECT_EQ(converted.domain(), "IPCCore");
    EXPECT_EQ(converted.code(), 12);
    EXPECT_EQ(converted.userInfo().size(), 3u);
    EXPECT_EQ(converted.userInfo(), original.userInfo());
    EXPECT_EQ(converted.localizedDescription(), original.localizedDescription());
    EXPECT_TRUE(isIPCErrorWithType<IPCError::NoConnection>(converted));
    // After conversion the class is no longer IPCError. The type check still matches, but the code
    // check does not.
    EXPECT_FALSE(isIPCErrorWithCode(converted, 12));
}

TEST(IPCTransferrableError, DropsKeysWhoseFirstCharacterIsUnderscore)
{
    // "_" alone and "_" followed by an emoji count as private. A zero-width joiner or a combining
    // mark after "_" forms another character, so those keys are kept, as is the empty key.
    const std::vector<std::pair<std::string, bool>> keys = {
        { "_", false },
        { "_private", false },
        { "__", false },
        { "_\U0001F600", false },
        { "a_b", true },
        { "x_", true },
        { "", true },
        { "plain", true },
        // An underscore with a combining accent is another character.
        { "_\u0301tail", true },
        { "_\u200D", true },
    };
    UserInfo stored;
    for (const auto& [key, kept] : keys)
        stored.emplace(key, "value");
    IPCTransferrableError error("D", 1, stored);

    auto presented = error.userInfo();
    for (const auto& [key, kept] : keys) {
        SCOPED_TRACE(key);
        EXPECT_EQ(presented.contains(key), kept);
    }
    // Stored user info is unchanged; only the presented copy is filtered.
    EXPECT_EQ(error.storedUserInfo(), stored);
    // The debug description is built from the presented user info, so the private key does not
    // show.
    EXPECT_EQ(error.debugDescription().find("_private"), std::string::npos);
}

TEST(IPCTransferrableError, KeepsEveryCodableValueUnchanged)
{
    auto nested = Error::make(Error("Inner", 2, { { "_secret", 1 } }));
    const std::vector<UserInfoValue> values = {
        UserInfoValue("text"),
        UserInfoValue(42),
        UserInfoValue(2.5),
        UserInfoValue(true),
        UserInfoValue(Data { 0, 1, 2 }),
        UserInfoValue(Date(10)),
        UserInfoValue(*URL::fromString("https://example.com/a")),
        UserInfoValue(UserInfoValue::List { "a", 1 }),
        UserInfoValue(UserInfo { { "k", "v" } }),
        // Containers are kept whole: the error inside is not converted.
        UserInfoValue(UserInfoValue::List { nested }),
        UserInfoValue(UserInfo { { "error", nested } }),
    };
    for (const auto& value : values) {
        SCOPED_TRACE(value.description());
        auto presented = transferrableUserInfoValue(value);
        // The same storage index means the stored alternative is unchanged, so 42 stays an integer
        // and 2.5 stays a double.
        EXPECT_EQ(presented.storage().index(), value.storage().index());
        EXPECT_EQ(presented, value);
    }
    auto list = transferrableUserInfoValue(UserInfoValue(UserInfoValue::List { nested }));
    // Pointer identity shows the list is handed back as it is and its error is not replaced.
    EXPECT_EQ(list.getIf<UserInfoValue::List>()->front().getIf<ErrorPointer>()->get(), nested.get());
}

// Values that secure coding could not carry are replaced by their description
// on the platform; the closed user-info set cannot hold such a value at all.
TEST(IPCTransferrableError, UserInfoCannotHoldUncodableValues)
{
    struct Record {
        int field;
    };
    // These are compile-time checks, so an uncodable value fails the build, not the test.
    static_assert(!std::is_constructible_v<UserInfoValue, Record>);
    static_assert(!std::is_constructible_v<UserInfoValue, std::exception>);
    static_assert(!std::is_constructible_v<UserInfoValue, const void*>);
}

TEST(IPCTransferrableError, ConvertsNestedErrorValues)
{
    auto inner = Error::make(Error("Inner", 5, { { "_hidden", "x" }, { "shown", "y" } }));
    IPCTransferrableError error("Outer", 1,
        { { "cause", inner }, { "cancel", Error::make(CancellationError()) }, { "note", "plain" } });

    auto presented = error.userInfo();
    // The nested error becomes transferable and its own private key "_hidden" is dropped too.
    const auto& cause = asTransferrable(*presented.at("cause").getIf<ErrorPointer>());
    EXPECT_EQ(cause.domain(), "Inner");
    EXPECT_EQ(cause.code(), 5);
    EXPECT_EQ(cause.userInfo(), (UserInfo { { "shown", "y" } }));

    // A cancellation stored as a user-info value becomes the TaskCancelled IPCError as well.
    const auto& cancel = **presented.at("cancel").getIf<ErrorPointer>();
    EXPECT_NE(dynamic_cast<const IPCError*>(&cancel), nullptr);
    EXPECT_TRUE(isIPCErrorWithType<IPCError::TaskCancelled>(cancel));

    EXPECT_EQ(presented.at("note"), UserInfoValue("plain"));
}

TEST(IPCTransferrableError, UnderlyingErrorsAreTheBaseListConverted)
{
    auto single = Error::make(Error("One", 1, { { "_x", 1 } }));
    auto first = Error::make(Error("Two", 2));
    auto cancelled = Error::make(CancellationError());
    // The base list takes the single underlying error and then the multiple list, so three errors
    // in that order are expected.
    IPCTransferrableError error("Outer", 9,
        { { std::string(NSUnderlyingErrorKey), single },
            { std::string(NSMultipleUnderlyingErrorsKey), UserInfoValue::List { first, cancelled } } });

    auto underlying = error.underlyingErrors();
    ASSERT_EQ(underlying.size(), 3u);
    EXPECT_EQ(asTransferrable(underlying[0]).domain(), "One");
    EXPECT_TRUE(asTransferrable(underlying[0]).userInfo().empty());
    EXPECT_EQ(asTransferrable(underlying[1]).domain(), "Two");
    EXPECT_TRUE(isIPCErrorWithCode(*underlying[2], 20));
}

TEST(IPCTransferrableError, PresentsNewEqualTablesOnEachRead)
{
    auto inner = Error::make(Error("Inner", 5));
    IPCTransferrableError error("Outer", 1, { { "cause", inner }, { "_drop", 1 } });
    auto first = error.userInfo();
    auto second = error.userInfo();
    EXPECT_EQ(first, second);
    // Each read converts the nested error again, so the two tables are equal but hold different
    // pointers.
    EXPECT_NE(first.at("cause").getIf<ErrorPointer>()->get(), second.at("cause").getIf<ErrorPointer>()->get());
}

// A transferable error converted again (a server relaying what it received)
// presents the same domain, code and user info.
TEST(IPCTransferrableError, ConvertingTwiceChangesNothingVisible)
{
    IPCTransferrableError once("D", 4, { { "_drop", 1 }, { "cause", Error::make(Error("Inner", 2)) }, { "k", "v" } });
    // This is a server relaying an error it received.
    auto pointer = makeTransferrableError(once);
    const auto& twice = asTransferrable(pointer);
    EXPECT_EQ(twice.domain(), once.domain());
    EXPECT_EQ(twice.code(), once.code());
    EXPECT_EQ(twice.userInfo(), once.userInfo());
}

TEST(IPCTransferrableError, ServerErrorReachesClientWithKindDescriptionAndUnderlyingErrors)
{
    IPCError::FailToReportProgress::registerType();
    IPCError::TaskCancelled::registerType();
    auto raised = IPCError::failToReportProgress("Req", "gone",
        std::vector { Error::make(CancellationError()), Error::make(Error("Other", 1, { { "_x", 1 }, { "y", 2 } })) });

    // First the server converts the error, then the wire strips every class. Finally the client
    // wraps what arrived in a new IPCTransferrableError.
    auto reply = makeTransferrableError(raised);
    auto delivered = acrossConnection(*reply);
    IPCTransferrableError received(delivered->domain(), delivered->code(), delivered->storedUserInfo());

    EXPECT_TRUE(isIPCErrorWithType<IPCError::FailToReportProgress>(received));
    // The client holds a transferable error, not an IPCError, so only the type check recognises
    // it.
    EXPECT_FALSE(isIPCErrorWithCode(received, IPCError::FailToReportProgress::code));
    EXPECT_EQ(received.localizedDescription(), raised.localizedDescription());
    auto userInfo = received.userInfo();
    EXPECT_EQ(userInfo.at(std::string(IPCError::kErrorTypeKey)), raised.userInfo().at(std::string(IPCError::kErrorTypeKey)));

    auto* underlying = userInfo.at(std::string(IPCError::kUnderlyingErrorsKey)).getIf<UserInfoValue::List>();
    ASSERT_NE(underlying, nullptr);
    ASSERT_EQ(underlying->size(), 2u);
    // The list keeps the given order: the cancellation first, now TaskCancelled, then the other
    // error.
    const auto& cancelled = **(*underlying)[0].getIf<ErrorPointer>();
    EXPECT_TRUE(isIPCErrorWithType<IPCError::TaskCancelled>(cancelled));
    EXPECT_EQ(cancelled.localizedDescription(), "Operation cancelled");
    const auto& other = **(*underlying)[1].getIf<ErrorPointer>();
    EXPECT_EQ(other.domain(), "Other");
    // The private key "_x" was dropped by the server's conversion.
    EXPECT_EQ(other.userInfo(), (UserInfo { { "y", 2 } }));
}

TEST(IPCTransferrableError, CancelledRequestReachesClientAsTaskCancelled)
{
    IPCError::TaskCancelled::registerType();
    // Even as a plain error after the wire, the cancellation is recognised by domain and code as
    // TaskCancelled.
    auto delivered = acrossConnection(*makeTransferrableError(std::make_exception_ptr(CancellationError())));
    EXPECT_TRUE(isIPCErrorWithType<IPCError::TaskCancelled>(*delivered));
    EXPECT_EQ(delivered->localizedDescription(), "Operation cancelled");
}

} // namespace
} // namespace IPCCore
