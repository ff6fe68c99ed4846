#include "platform/foundation/Error.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace platform::foundation;

namespace {

// A subclass that presents less than it stores, as transferable errors do.
class FilteringError : public Error {
public:
    using Error::Error;
    UserInfo userInfo() const override
    {
        auto info = storedUserInfo();
        info.erase("_private");
        return info;
    }
};

UserInfo describedAs(std::string text) { return { { std::string(NSLocalizedDescriptionKey), std::move(text) } }; }

} // namespace

TEST(Error, UsesPlatformDefaultDescriptionWhenUserInfoHasNone)
{
    Error error("IPCCore", 12);
    EXPECT_EQ(error.localizedDescription(), "The operation couldn\u2019t be completed. (IPCCore error 12.)");
    EXPECT_STREQ(error.what(), error.localizedDescription().c_str());
}

TEST(Error, UsesUserInfoDescriptionWhenPresentAndText)
{
    Error described("D", 1, describedAs("Disk full"));
    EXPECT_EQ(described.localizedDescription(), "Disk full");
    EXPECT_STREQ(described.what(), "Disk full");

    // An empty description is the description: nothing stands in for it.
    Error empty("D", 1, describedAs(""));
    EXPECT_STREQ(empty.what(), "");

    // A description key holding something other than text is not a description.
    Error wrongType("D", 1, { { std::string(NSLocalizedDescriptionKey), 5 } });
    EXPECT_EQ(wrongType.localizedDescription(), defaultErrorDescription("D", 1));
}

TEST(Error, ListsUnderlyingErrorsFromBothPlatformKeysInOrder)
{
    auto first = Error::make(Error("A", 1));
    auto second = Error::make(Error("B", 2));
    auto third = Error::make(Error("C", 3));
    Error error("D", 4,
        { { std::string(NSUnderlyingErrorKey), first },
            { std::string(NSMultipleUnderlyingErrorsKey), UserInfoValue::List { second, "not an error", third } } });

    auto errors = error.underlyingErrors();
    ASSERT_EQ(errors.size(), 3u);
    EXPECT_EQ(errors[0], first);
    EXPECT_EQ(errors[1], second);
    EXPECT_EQ(errors[2], third);
    EXPECT_TRUE(Error("D", 4).underlyingErrors().empty());
}

TEST(Error, DebugDescriptionShowsDomainCodeDescriptionAndPresentedUserInfo)
{
    FilteringError error("IPCCore", 12, { { "_private", 1 }, { "count", 2 }, { std::string(NSLocalizedDescriptionKey), "No connection." } });
    EXPECT_EQ(error.debugDescription(),
        "Error Domain=IPCCore Code=12 \"No connection.\" UserInfo={NSLocalizedDescription=No connection., count=2}");
    EXPECT_EQ(Error("X", -1).debugDescription(),
        "Error Domain=X Code=-1 \"The operation couldn\u2019t be completed. (X error -1.)\"");
    EXPECT_EQ(error.storedUserInfo().size(), 3u);
}

TEST(Error, FromSharesTheThrownObjectAndKeepsItsDynamicType)
{
    std::exception_ptr thrown;
    const Error* caughtAddress = nullptr;
    try {
        throw FilteringError("F", 9);
    } catch (const Error& error) {
        caughtAddress = &error;
        thrown = std::current_exception();
    }
    auto shared = Error::from(thrown);
    EXPECT_EQ(shared.get(), caughtAddress);
    EXPECT_NE(dynamic_cast<const FilteringError*>(shared.get()), nullptr);

    // The pointer alone keeps the exception alive.
    thrown = nullptr;
    EXPECT_EQ(shared->domain(), "F");

    EXPECT_THROW(Error::raise(shared), FilteringError);
}

TEST(Error, MakeKeepsDynamicTypeWhenRethrownFromAnotherThreadPointer)
{
    ErrorPointer error = Error::make(FilteringError("F", 1));
    std::exception_ptr pointer = Error::exceptionPointer(error);
    try {
        std::rethrow_exception(pointer);
    } catch (const FilteringError& caught) {
        EXPECT_EQ(&caught, error.get());
        return;
    }
    FAIL() << "wrong exception type";
}

TEST(Error, RaisesACopyOfTheErrorPartWhenNotMadeFromAnException)
{
    ErrorPointer plain = std::make_shared<const Error>("P", 3, describedAs("plain"));
    try {
        Error::raise(plain);
    } catch (const Error& caught) {
        EXPECT_EQ(caught.domain(), "P");
        EXPECT_EQ(caught.code(), 3);
        EXPECT_STREQ(caught.what(), "plain");
    }
}

TEST(Error, BridgesForeignExceptions)
{
    struct Case {
        std::exception_ptr exception;
        std::int64_t code;
        std::string description;
    };
    const Case cases[] = {
        { std::make_exception_ptr(std::runtime_error("socket closed")), 1, "socket closed" },
        { std::make_exception_ptr(std::bad_alloc()), 1, std::bad_alloc().what() },
        { std::make_exception_ptr(42), 2, defaultErrorDescription(kForeignExceptionDomain, 2) },
    };
    for (auto& testCase : cases) {
        auto error = Error::from(testCase.exception);
        EXPECT_EQ(error->domain(), kForeignExceptionDomain);
        EXPECT_EQ(error->code(), testCase.code);
        EXPECT_EQ(error->localizedDescription(), testCase.description);
    }
}

TEST(Error, CopiesDescribeThemselves)
{
    Error original("D", 1, describedAs("first"));
    EXPECT_STREQ(original.what(), "first");
    Error copy(original);
    EXPECT_STREQ(copy.what(), "first");
    EXPECT_NE(copy.what(), original.what());
}
