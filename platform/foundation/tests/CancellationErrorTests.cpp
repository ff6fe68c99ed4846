#include "platform/foundation/CancellationError.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace platform::foundation;

TEST(CancellationError, HasThePlatformErrorForm)
{
    CancellationError error;
    EXPECT_EQ(error.domain(), "Swift.CancellationError");
    EXPECT_EQ(error.code(), 1);
    EXPECT_TRUE(error.userInfo().empty());
    EXPECT_EQ(error.localizedDescription(),
        "The operation couldn\u2019t be completed. (Swift.CancellationError error 1.)");
}

TEST(CancellationError, IsRecognisedByTypeNotByDomain)
{
    EXPECT_TRUE(isCancellationError(std::make_exception_ptr(CancellationError())));
    EXPECT_TRUE(isCancellationError(*Error::make(CancellationError())));

    Error lookalike(std::string(CancellationError::kDomain), CancellationError::kCode);
    EXPECT_FALSE(isCancellationError(lookalike));
    EXPECT_FALSE(isCancellationError(std::make_exception_ptr(lookalike)));
    EXPECT_FALSE(isCancellationError(std::make_exception_ptr(std::runtime_error("x"))));
    EXPECT_FALSE(isCancellationError(std::exception_ptr()));
}

TEST(CancellationError, SurvivesBridgingAndRethrowing)
{
    auto error = Error::from(std::make_exception_ptr(CancellationError()));
    EXPECT_TRUE(isCancellationError(*error));
    EXPECT_THROW(Error::raise(error), CancellationError);
}
