#pragma once

// Little-endian writing and bounds-checked reading of the transport's wire
// forms. Every read that would pass the end of the input, or a length that
// cannot fit in what is left, fails with `XPCErrorCode::protocolViolation`,
// so nothing a peer sends can make the reader allocate more than the frame
// it came in or read outside it.

#include "platform/foundation/Data.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace platform::xpc::detail {

class ByteWriter {
public:
    explicit ByteWriter(foundation::Data& output)
        : m_output(output)
    {
    }

    void u8(std::uint8_t value) { m_output.push_back(value); }
    void u16(std::uint16_t value);
    void u32(std::uint32_t value);
    void u64(std::uint64_t value);
    void i64(std::int64_t value) { u64(static_cast<std::uint64_t>(value)); }
    void f64(double value);
    void bytes(std::span<const std::uint8_t> value);
    // A u32 length, then the bytes.
    void sizedBytes(std::span<const std::uint8_t> value);
    void sizedText(std::string_view value);

    std::size_t size() const { return m_output.size(); }
    // Overwrites four bytes at `offset` with `value`.
    void patchU32(std::size_t offset, std::uint32_t value);

private:
    foundation::Data& m_output;
};

class ByteReader {
public:
    explicit ByteReader(std::span<const std::uint8_t> input)
        : m_input(input)
    {
    }

    std::uint8_t u8();
    std::uint16_t u16();
    std::uint32_t u32();
    std::uint64_t u64();
    std::int64_t i64() { return static_cast<std::int64_t>(u64()); }
    double f64();
    std::span<const std::uint8_t> bytes(std::size_t count);
    std::span<const std::uint8_t> sizedBytes() { return bytes(u32()); }
    std::string sizedText();
    std::span<const std::uint8_t> rest() { return bytes(remaining()); }

    std::size_t remaining() const { return m_input.size() - m_position; }
    // Fails unless every byte has been read.
    void expectEnd() const;
    // Fails with a protocol violation naming `what`.
    [[noreturn]] static void fail(std::string_view what);

private:
    std::span<const std::uint8_t> m_input;
    std::size_t m_position = 0;
};

} // namespace platform::xpc::detail
