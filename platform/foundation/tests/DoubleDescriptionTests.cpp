#include "platform/foundation/DoubleDescription.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using platform::foundation::doubleDescription;

TEST(DoubleDescription, PrintsShortestTextWithFractionOrExponent)
{
    struct Case {
        double value;
        const char* text;
    };
    const Case cases[] = {
        { 2.0, "2.0" },
        { 60.0, "60.0" },
        { 2.5, "2.5" },
        { 0.1, "0.1" },
        { -0.1, "-0.1" },
        { 0.0, "0.0" },
        { -0.0, "-0.0" },
        { 123.456, "123.456" },
        { 1e15, "1000000000000000.0" },
        { 9007199254740992.0, "9007199254740992.0" },
        { 9007199254740994.0, "9.007199254740994e+15" },
        { 1e16, "1e+16" },
        { 1.5e300, "1.5e+300" },
        { 0.001, "0.001" },
        { 0.0001, "0.0001" },
        { 0.00001, "1e-05" },
        { 1.5e-7, "1.5e-07" },
        { 5e-324, "5e-324" },
        { std::numeric_limits<double>::max(), "1.7976931348623157e+308" },
        { 1.0 / 3.0, "0.3333333333333333" },
        { std::numeric_limits<double>::infinity(), "inf" },
        { -std::numeric_limits<double>::infinity(), "-inf" },
        { std::nan(""), "nan" },
    };
    for (auto& testCase : cases)
        EXPECT_EQ(doubleDescription(testCase.value), testCase.text) << testCase.text;
}
