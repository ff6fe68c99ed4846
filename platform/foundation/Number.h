#pragma once

// Number: the platform's number object, as far as the contracts take one: a
// number made from an integer or a floating-point value, read back as either.
//
// It reproduces the object's reading of an integer value with any fraction
// dropped (42.9 reads as 42). It does not reproduce what the platform does
// for a value no 64-bit integer holds (not a number, an infinity, beyond the
// range): such a conversion is undefined there, and here it fails.
//
// A plain value; copies are cheap and safe to share between threads.
//
//     Number(42.9).int64Value();  // 42
//     Number(1e300).int64Value(); // throws Error, domain Number::kErrorDomain

#include <cstdint>
#include <string>
#include <variant>

namespace platform::foundation {

class Number {
public:
    static constexpr std::string_view kErrorDomain = "Foundation.Number";
    // The code of the error for a value that no 64-bit integer holds.
    static constexpr std::int64_t kNotRepresentableCode = 1;

    Number(std::int64_t value)
        : m_value(value)
    {
    }
    Number(std::uint64_t value)
        : m_value(value)
    {
    }
    Number(double value)
        : m_value(value)
    {
    }
    // Other integer types take the 64-bit form of their signedness.
    Number(int value)
        : m_value(static_cast<std::int64_t>(value))
    {
    }

    // The value as a signed 64-bit integer, any fraction dropped toward zero.
    // Throws `Error` (`kErrorDomain`, `kNotRepresentableCode`) for not a
    // number, an infinity or a value outside the signed 64-bit range.
    std::int64_t int64Value() const;
    double doubleValue() const;

    // The value as the platform writes it: "42", "42.9".
    std::string description() const;

private:
    std::variant<std::int64_t, std::uint64_t, double> m_value;
};

} // namespace platform::foundation
