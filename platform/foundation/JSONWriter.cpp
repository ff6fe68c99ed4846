#include "platform/foundation/JSONWriter.h"

#include "platform/foundation/DoubleDescription.h"
#include "platform/foundation/detail/Base64.h"

#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

namespace platform::foundation {

namespace {

// Length of the UTF-8 sequence that starts at `text[i]`, or 0 when the bytes
// there are not one well-formed sequence (overlong forms, surrogates and
// values beyond U+10FFFF included).
std::size_t utf8SequenceLength(std::string_view text, std::size_t i)
{
    auto byte = [&](std::size_t at) { return static_cast<unsigned char>(text[at]); };
    unsigned char lead = byte(i);
    std::size_t length;
    unsigned char secondLow = 0x80, secondHigh = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0)
            secondLow = 0xA0;
        if (lead == 0xED)
            secondHigh = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0)
            secondLow = 0x90;
        if (lead == 0xF4)
            secondHigh = 0x8F;
    } else {
        return 0;
    }
    if (i + length > text.size())
        return 0;
    if (byte(i + 1) < secondLow || byte(i + 1) > secondHigh)
        return 0;
    for (std::size_t k = 2; k < length; ++k) {
        if (byte(i + k) < 0x80 || byte(i + k) > 0xBF)
            return 0;
    }
    return length;
}

} // namespace

JSONWriter::JSONWriter() { m_output.reserve(512); }

void JSONWriter::writeNull()
{
    separate();
    m_output += "null";
}

void JSONWriter::writeBool(bool value)
{
    separate();
    m_output += value ? "true" : "false";
}

void JSONWriter::writeInteger(std::int64_t value)
{
    separate();
    char buffer[24];
    auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
    m_output.append(buffer, end);
}

void JSONWriter::writeUnsigned(std::uint64_t value)
{
    separate();
    char buffer[24];
    auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
    m_output.append(buffer, end);
}

void JSONWriter::writeDouble(double value)
{
    if (!std::isfinite(value))
        failInvalidValue(doubleDescription(value),
            "Unable to encode Double." + std::string(std::isnan(value) ? "nan" : "infinity") + " directly in JSON.");
    separate();
    char buffer[32];
    char* end;
    // JSON has one number type; whole values read best without a fraction,
    // as long as they are exact integers.
    if (value == 0 && std::signbit(value))
        end = std::copy_n("-0", 2, buffer);
    else if (std::fabs(value) < 0x1.0p53 && std::trunc(value) == value)
        end = std::to_chars(buffer, buffer + sizeof buffer, static_cast<std::int64_t>(value)).ptr;
    else
        end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
    m_output.append(buffer, end);
}

namespace {

// True when any of the eight bytes needs attention: a control character,
// '"', '\\' or a byte of a multi-byte UTF-8 sequence.
inline bool wordNeedsAttention(std::uint64_t word)
{
    constexpr std::uint64_t ones = 0x0101010101010101ull;
    constexpr std::uint64_t highs = 0x8080808080808080ull;
    auto hasZeroByte = [](std::uint64_t value) { return (value - ones) & ~value & highs; };
    std::uint64_t belowSpace = (word - ones * 0x20) & ~word & highs;
    return (belowSpace | hasZeroByte(word ^ (ones * '"')) | hasZeroByte(word ^ (ones * '\\')) | (word & highs)) != 0;
}

} // namespace

void JSONWriter::writeFloat(float value)
{
    // Non-finite values fail there; whole values take the integer form.
    if (!std::isfinite(value) || (std::fabs(value) < 0x1.0p24f && std::trunc(value) == value)) {
        writeDouble(value);
        return;
    }
    separate();
    char buffer[32];
    auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
    m_output.append(buffer, end);
}

void JSONWriter::writeString(std::string_view text)
{
    static constexpr char kHex[] = "0123456789abcdef";
    separate();
    m_output += '"';
    std::size_t runStart = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        // Most text is plain ASCII; skip it eight bytes at a time.
        while (i + 8 <= text.size()) {
            std::uint64_t word;
            std::memcpy(&word, text.data() + i, sizeof word);
            if (wordNeedsAttention(word))
                break;
            i += 8;
        }
        if (i >= text.size())
            break;
        auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c != '"' && c != '\\' && c < 0x80) {
            ++i;
            continue;
        }
        if (c >= 0x80) {
            std::size_t length = utf8SequenceLength(text, i);
            if (length == 0)
                failInvalidValue("<invalid UTF-8>", "String is not valid UTF-8.");
            i += length;
            continue;
        }
        m_output.append(text.data() + runStart, i - runStart);
        switch (c) {
        case '"':
            m_output += "\\\"";
            break;
        case '\\':
            m_output += "\\\\";
            break;
        case '\n':
            m_output += "\\n";
            break;
        case '\r':
            m_output += "\\r";
            break;
        case '\t':
            m_output += "\\t";
            break;
        case '\b':
            m_output += "\\b";
            break;
        case '\f':
            m_output += "\\f";
            break;
        default:
            m_output += "\\u00";
            m_output += kHex[c >> 4];
            m_output += kHex[c & 0xF];
        }
        ++i;
        runStart = i;
    }
    m_output.append(text.data() + runStart, text.size() - runStart);
    m_output += '"';
}

void JSONWriter::writePlainString(std::string_view text)
{
    separate();
    m_output += '"';
    m_output.append(text);
    m_output += '"';
}

void JSONWriter::writeBase64(const std::uint8_t* bytes, std::size_t size)
{
    separate();
    m_output += '"';
    detail::appendBase64(m_output, bytes, size);
    m_output += '"';
}

void JSONWriter::writeJSON(const boost::json::value& value)
{
    separate();
    m_output += boost::json::serialize(value);
}

void JSONWriter::beginObject()
{
    separate();
    m_output += '{';
}

void JSONWriter::writeKey(std::string_view key)
{
    writeString(key);
    m_output += ':';
}

void JSONWriter::endObject() { m_output += '}'; }

void JSONWriter::beginArray()
{
    separate();
    m_output += '[';
}

void JSONWriter::endArray() { m_output += ']'; }

void JSONWriter::failInvalidValue(std::string valueDescription, std::string debugDescription) const
{
    throw detail::JSONEncodingFailure { std::move(valueDescription), std::move(debugDescription), {}, {} };
}

} // namespace platform::foundation
