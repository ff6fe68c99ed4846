#include "platform/foundation/Number.h"

#include "platform/foundation/Error.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>

using platform::foundation::Error;
using platform::foundation::Number;

namespace {

struct IntegerCase {
    const char* name;
    Number number;
    std::optional<std::int64_t> expected; // none: refused
};

} // namespace

TEST(Number, ReadsIntegerValueTruncatedTowardZeroAndRefusesWhatNoInt64Holds)
{
    constexpr auto int64Max = std::numeric_limits<std::int64_t>::max();
    constexpr auto int64Min = std::numeric_limits<std::int64_t>::min();
    const IntegerCase cases[] = {
        { "integer", Number(std::int64_t { 42 }), 42 },
        { "fraction dropped", Number(42.9), 42 },
        { "negative fraction toward zero", Number(-42.9), -42 },
        { "lowest integer", Number(int64Min), int64Min },
        { "lowest as double", Number(static_cast<double>(int64Min)), int64Min },
        { "unsigned in range", Number(std::uint64_t { 7 }), 7 },
        { "unsigned beyond", Number(static_cast<std::uint64_t>(int64Max) + 1), std::nullopt },
        // 2^63: the first double beyond the range, what int64 max rounds to.
        { "two to the 63", Number(9223372036854775808.0), std::nullopt },
        { "below lowest", Number(-9223372036854777856.0), std::nullopt },
        { "huge", Number(1e300), std::nullopt },
        { "not a number", Number(std::nan("")), std::nullopt },
        { "infinity", Number(std::numeric_limits<double>::infinity()), std::nullopt },
        { "minus infinity", Number(-std::numeric_limits<double>::infinity()), std::nullopt },
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.name);
        if (entry.expected) {
            EXPECT_EQ(entry.number.int64Value(), *entry.expected);
            continue;
        }
        try {
            (void)entry.number.int64Value();
            ADD_FAILURE() << "no error";
        } catch (const Error& error) {
            EXPECT_EQ(error.domain(), Number::kErrorDomain);
            EXPECT_EQ(error.code(), Number::kNotRepresentableCode);
            EXPECT_NE(error.localizedDescription().find("does not fit in a 64-bit integer"), std::string::npos);
        }
    }
}

TEST(Number, DescribesItselfAsThePlatformPrints)
{
    EXPECT_EQ(Number(std::int64_t { 42 }).description(), "42");
    EXPECT_EQ(Number(42.9).description(), "42.9");
    EXPECT_EQ(Number(1e300).description(), "1e+300");
    EXPECT_DOUBLE_EQ(Number(std::int64_t { 3 }).doubleValue(), 3.0);
}
