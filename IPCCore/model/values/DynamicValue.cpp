/*
 * Turns values into text (floats, doubles, dates, quoted strings, demangled C++ names) and runs
 * DynamicValue's operations. Each operation goes through its ValueType's function table. A missing
 * capability or a type mismatch stops the process through failPrecondition, so callers can rely on
 * an operation returning only when it applies. It also builds the table for an untyped optional
 * read result. It converts a value to a requested type by unwrapping or wrapping optionals.
 */
#include "IPCCore/model/values/DynamicValue.h"

#include "platform/foundation/DoubleDescription.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <cxxabi.h>

namespace IPCCore {

namespace detail {

// Prints the message to stderr and aborts, so it never returns to its caller.
void failPrecondition(const char* message)
{
    std::fprintf(stderr, "IPCCore: broken precondition: %s\n", message);
    std::abort();
}

std::string describeFloat(float value)
{
    if (std::isnan(value))
        return "nan";
    if (std::isinf(value))
        return value < 0 ? "-inf" : "inf";
    // The shortest text that reads back as the same float, with a fraction
    // shown as the platform shows it.
    char buffer[64];
    auto magnitude = std::fabs(value);
    // Zero and magnitudes from 1e-4 up to 16777216 use fixed notation, others scientific: 0.5f
    // gives "0.5", 1e-5f gives "1e-05".
    auto format = (magnitude != 0 && (magnitude < 1e-4f || magnitude >= 16777216.0f))
        ? std::chars_format::scientific
        : std::chars_format::fixed;
    auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value, format);
    // If to_chars fails, the text is empty.
    std::string text(buffer, error == std::errc() ? end : buffer);
    // Fixed output without a point gets ".0", so 3.0f gives "3.0" and 0.0f gives "0.0".
    if (format == std::chars_format::fixed && text.find('.') == std::string::npos)
        text += ".0";
    return text;
}

std::string describeDouble(double value)
{
    return platform::foundation::doubleDescription(value);
}

std::string describeDate(platform::foundation::Date value)
{
    // Floor drops fractional seconds, toward the earlier second: 1.7 becomes 1, -0.5 becomes -1.
    double seconds = std::floor(value.timeIntervalSince1970());
    // A date that is not finite, or more than 1e15 seconds away, is shown as its number of
    // reference-date seconds instead of a calendar time.
    if (!std::isfinite(seconds) || std::fabs(seconds) > 1e15)
        return platform::foundation::doubleDescription(value.timeIntervalSinceReferenceDate());
    std::time_t time = static_cast<std::time_t>(seconds);
    std::tm parts {};
    gmtime_r(&time, &parts);
    char buffer[64];
    // The time is always printed in UTC with a fixed "+0000" suffix.
    std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S +0000", &parts);
    return buffer;
}

// Escapes only the quote, the backslash, newline, carriage return and tab; every other byte is
// copied as is. For example, a"b becomes "a\"b".
std::string quotedText(std::string_view text)
{
    std::string quoted = "\"";
    for (char c : text) {
        switch (c) {
        case '"':
            quoted += "\\\"";
            break;
        case '\\':
            quoted += "\\\\";
            break;
        case '\n':
            quoted += "\\n";
            break;
        case '\r':
            quoted += "\\r";
            break;
        case '\t':
            quoted += "\\t";
            break;
        default:
            quoted += c;
        }
    }
    return quoted + "\"";
}

std::string demangledName(const std::type_info& type)
{
    int status = 0;
    std::unique_ptr<char, decltype(&std::free)> name(
        abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), &std::free);
    // If demangling fails, the raw implementation name is returned.
    return status == 0 && name ? std::string(name.get()) : std::string(type.name());
}

namespace {

// The untyped optional of a key-path read.
struct ReadResult {
    // Empty means the read found nothing; the text form is then "nil".
    std::optional<DynamicValue> value;

    std::string description() const { return value ? "Optional(" + value->debugDescription() + ")" : "nil"; }
};

} // namespace

// The untyped optional unwraps to whatever it holds and has no other
// capability.
template<> struct ValueTypeBuilder<ReadResult> {
    static const ValueType* build()
    {
        auto* table = new ValueType();
        table->m_cppType = &typeid(ReadResult);
        table->m_shortName = "Optional";
        // Unwrapping hands back a copy of whatever optional the ReadResult holds.
        table->m_unwrap = [](const DynamicValue& self) {
            return static_cast<const ReadResult*>(self.m_value.get())->value;
        };
        table->m_description
            = [](const void* value) { return static_cast<const ReadResult*>(value)->description(); };
        table->m_debugDescription = table->m_description;
        return table;
    }
};

} // namespace detail

DynamicValue DynamicValue::readResult(std::optional<DynamicValue> value)
{
    // The local static builds the table once on first use, and later results share it.
    static const ValueType* const table = detail::ValueTypeBuilder<detail::ReadResult>::build();
    return DynamicValue(
        table, std::make_shared<const detail::ReadResult>(detail::ReadResult { std::move(value) }));
}

DynamicValue ValueType::decode(const platform::foundation::JSONReader& reader) const
{
    if (!m_decode)
        detail::failPrecondition("decoding a value whose type has no JSON form");
    return m_decode(reader);
}

void DynamicValue::encode(platform::foundation::JSONWriter& writer) const
{
    if (!m_type->m_encode)
        detail::failPrecondition("encoding a value whose type has no JSON form");
    m_type->m_encode(writer, m_value.get());
}

bool DynamicValue::isEqual(const DynamicValue& other) const
{
    // Both operands must have the same type, and that type must have equality.
    if (!m_type->m_isEqual || !m_type->isSameType(*other.m_type))
        detail::failPrecondition("equality of values without equality or of different types");
    return m_type->m_isEqual(m_value.get(), other.m_value.get());
}

std::partial_ordering DynamicValue::compare(const DynamicValue& other) const
{
    if (!m_type->m_compare || !m_type->isSameType(*other.m_type))
        detail::failPrecondition("ordering of values without ordering or of different types");
    return m_type->m_compare(m_value.get(), other.m_value.get());
}

std::size_t DynamicValue::hash() const
{
    if (!m_type->m_hash)
        detail::failPrecondition("hashing a value that is not hashable");
    return m_type->m_hash(m_value.get());
}

std::string_view DynamicValue::string() const
{
    if (!m_type->m_string)
        detail::failPrecondition("reading text from a value that is not a string");
    return *m_type->m_string(m_value.get());
}

const FilteringCondition& DynamicValue::filteringCondition() const
{
    if (!m_type->m_condition)
        detail::failPrecondition("evaluating a value that is not a filter condition");
    return *m_type->m_condition(m_value.get());
}

std::optional<DynamicValue> DynamicValue::unwrapped() const
{
    if (!m_type->m_unwrap)
        detail::failPrecondition("unwrapping a value that is not an optional");
    return m_type->m_unwrap(*this);
}

bool DynamicValue::forEachElement(const std::function<bool(const DynamicValue&)>& visit) const
{
    if (!m_type->m_forEachElement)
        detail::failPrecondition("iterating a value that has no elements of a known type");
    return m_type->m_forEachElement(*this, visit);
}

bool DynamicValue::setContains(const DynamicValue& element) const
{
    const ValueType* elementType = m_type->elementType();
    // The element's type must match the set's element type.
    if (!m_type->m_setContains || !elementType || !elementType->isSameType(*element.m_type))
        detail::failPrecondition("set membership of a value of another type");
    return m_type->m_setContains(m_value.get(), element.m_value.get());
}

// Converts toward the target type by unwrapping or wrapping optionals. An optional holding 5,
// asked for the inner type, unwraps to 5 and matches. A plain 5, asked for an optional of its
// type, matches the wrapped type and is wrapped. An empty optional gives the target's none value
// only when the target is an optional; otherwise it gives nullopt.
std::optional<DynamicValue> DynamicValue::taken(const ValueType& type) const
{
    if (m_type->isSameType(type))
        return *this;
    if (m_type->isOptional()) {
        std::optional<DynamicValue> inner = unwrapped();
        if (!inner)
            return type.isOptional() && type.m_makeNone ? std::optional(type.m_makeNone()) : std::nullopt;
        return inner->taken(type);
    }
    if (type.isOptional() && type.m_wrapSome) {
        if (auto wrapped = taken(*type.wrappedType()))
            return type.m_wrapSome(*wrapped);
    }
    return std::nullopt;
}

} // namespace IPCCore
