/*
 * Writes fields little-endian, least significant byte first, into a caller-owned Data, and reads
 * them back through a cursor over a span. Every typed read funnels into bytes(), which throws a
 * protocolViolation error instead of moving past the end; expectEnd treats leftover bytes as
 * malformed too.
 */
#include "platform/xpc/detail/ByteCoding.h"

#include "platform/xpc/XPCError.h"

#include <bit>
#include <cstring>

namespace platform::xpc::detail {

// 0x1234 goes out as 0x34, 0x12.
void ByteWriter::u16(std::uint16_t value)
{
    m_output.push_back(static_cast<std::uint8_t>(value));
    m_output.push_back(static_cast<std::uint8_t>(value >> 8));
}

void ByteWriter::u32(std::uint32_t value)
{
    for (int shift = 0; shift < 32; shift += 8)
        m_output.push_back(static_cast<std::uint8_t>(value >> shift));
}

void ByteWriter::u64(std::uint64_t value)
{
    for (int shift = 0; shift < 64; shift += 8)
        m_output.push_back(static_cast<std::uint8_t>(value >> shift));
}

// The bit pattern is kept as is, so -0.0 and NaN payloads round-trip.
void ByteWriter::f64(double value) { u64(std::bit_cast<std::uint64_t>(value)); }

void ByteWriter::bytes(std::span<const std::uint8_t> value)
{
    m_output.insert(m_output.end(), value.begin(), value.end());
}

void ByteWriter::sizedBytes(std::span<const std::uint8_t> value)
{
    // Length first, so a reader takes the u32 then exactly that many bytes.
    u32(static_cast<std::uint32_t>(value.size()));
    bytes(value);
}

void ByteWriter::sizedText(std::string_view value)
{
    sizedBytes({ reinterpret_cast<const std::uint8_t*>(value.data()), value.size() });
}

void ByteWriter::patchU32(std::size_t offset, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        m_output[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

void ByteReader::fail(std::string_view what)
{
    throw makeXPCError(XPCErrorCode::protocolViolation, "malformed frame: " + std::string(what));
}

std::span<const std::uint8_t> ByteReader::bytes(std::size_t count)
{
    // Comparing with remaining() instead of adding to m_position means a huge count cannot wrap
    // past the check.
    if (count > remaining())
        fail("a field runs past the end of the frame");
    auto result = m_input.subspan(m_position, count);
    m_position += count;
    return result;
}

std::uint8_t ByteReader::u8() { return bytes(1)[0]; }

std::uint16_t ByteReader::u16()
{
    auto b = bytes(2);
    return static_cast<std::uint16_t>(b[0] | (b[1] << 8));
}

std::uint32_t ByteReader::u32()
{
    auto b = bytes(4);
    std::uint32_t value = 0;
    // Bytes 78 56 34 12 rebuild, last first, as 0x12345678.
    for (int i = 3; i >= 0; --i)
        value = (value << 8) | b[i];
    return value;
}

std::uint64_t ByteReader::u64()
{
    auto b = bytes(8);
    std::uint64_t value = 0;
    for (int i = 7; i >= 0; --i)
        value = (value << 8) | b[i];
    return value;
}

double ByteReader::f64() { return std::bit_cast<double>(u64()); }

std::string ByteReader::sizedText()
{
    // A claimed length past the frame fails in bytes() before any string is built.
    auto b = sizedBytes();
    return std::string(reinterpret_cast<const char*>(b.data()), b.size());
}

void ByteReader::expectEnd() const
{
    if (remaining() != 0)
        fail("trailing bytes after the last field");
}

} // namespace platform::xpc::detail
