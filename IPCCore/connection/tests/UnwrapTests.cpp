/*
 * Checks that `unwrap` returns a present optional's value or a non-null pointer itself, and
 * otherwise throws the given `IPCError` with its kind and text.
 */
#include "IPCCore/connection/Unwrap.h"

#include "IPCCore/model/errors/IPCError.h"

#include <gtest/gtest.h>

using namespace IPCCore;

namespace {

TEST(Unwrap, ReturnsThePresentValueAndThrowsExactlyTheGivenErrorOtherwise)
{
    EXPECT_EQ(unwrap(std::optional<int>(3), IPCError::noConnection()), 3);
    auto pointer = std::make_shared<int>(4);
    EXPECT_EQ(unwrap(pointer, IPCError::noConnection()), pointer);
    try {
        unwrap(std::optional<int>(), IPCError::failToLookup("the thing"));
        // Reached only if an empty optional was unwrapped without a throw.
        FAIL() << "nothing was thrown";
    } catch (const IPCError& error) {
        EXPECT_TRUE(isIPCErrorWithType<IPCError::FailToLookup>(error));
        EXPECT_NE(error.localizedDescription().find("the thing"), std::string::npos);
    }
    // A null shared pointer counts as absent.
    EXPECT_THROW(unwrap(std::shared_ptr<int>(), IPCError::noConnection()), IPCError);
}

} // namespace
