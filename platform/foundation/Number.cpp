#include "platform/foundation/Number.h"

#include "platform/foundation/DoubleDescription.h"
#include "platform/foundation/Error.h"

#include <cmath>
#include <limits>
#include <utility>

namespace platform::foundation {

namespace {

[[noreturn]] void failNotRepresentable(const std::string& description)
{
    throw Error(std::string(Number::kErrorDomain), Number::kNotRepresentableCode,
        { { std::string(NSLocalizedDescriptionKey),
            "The number " + description + " does not fit in a 64-bit integer." } });
}

} // namespace

std::int64_t Number::int64Value() const
{
    if (auto* integer = std::get_if<std::int64_t>(&m_value))
        return *integer;
    if (auto* unsignedInteger = std::get_if<std::uint64_t>(&m_value)) {
        if (!std::in_range<std::int64_t>(*unsignedInteger))
            failNotRepresentable(description());
        return static_cast<std::int64_t>(*unsignedInteger);
    }
    double value = std::get<double>(m_value);
    // Converting a double outside the target's range is undefined behaviour,
    // so the range is checked on the double first; 2^63 itself is beyond.
    constexpr double lowest = static_cast<double>(std::numeric_limits<std::int64_t>::min());
    constexpr double beyond = -lowest;
    double truncated = std::trunc(value);
    if (!(truncated >= lowest && truncated < beyond))
        failNotRepresentable(description());
    return static_cast<std::int64_t>(truncated);
}

double Number::doubleValue() const
{
    return std::visit([](auto value) { return static_cast<double>(value); }, m_value);
}

std::string Number::description() const
{
    if (auto* value = std::get_if<double>(&m_value))
        return doubleDescription(*value);
    return std::visit([](auto value) { return std::to_string(value); }, m_value);
}

} // namespace platform::foundation
