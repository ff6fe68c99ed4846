/*
 * Checks the description of a timeout error made with the default text, with a custom text and
 * with none.
 */
#include "IPCCore/connection/concurrency/TimeoutError.h"

#include <gtest/gtest.h>

using namespace IPCCore;

TEST(TimeoutError, DescribesItselfByItsErrorDescription)
{
    TimeoutError standard;
    EXPECT_EQ(standard.errorDescription(), "Task timed out before completion");
    EXPECT_EQ(standard.localizedDescription(), "Task timed out before completion");
    EXPECT_STREQ(standard.what(), "Task timed out before completion");

    TimeoutError custom(std::string("Fetch took too long"));
    EXPECT_EQ(custom.localizedDescription(), "Fetch took too long");

    // With no text, errorDescription is empty and localizedDescription falls back to the
    // domain-and-code text.
    TimeoutError none(std::nullopt);
    EXPECT_EQ(none.errorDescription(), std::nullopt);
    EXPECT_EQ(none.localizedDescription(),
        "The operation couldn’t be completed. (IPCCore.Task.TimeoutError error 1.)");
}
