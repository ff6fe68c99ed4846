#include "platform/xpc/detail/FrameReader.h"

#include "platform/xpc/detail/Frame.h"

#include <algorithm>
#include <cstring>

namespace platform::xpc::detail {
namespace {
    // A buffer past this size, grown for one large frame, shrinks back once
    // it is empty.
    constexpr std::size_t kKeepLimit = 1024 * 1024;
} // namespace

std::span<std::uint8_t> FrameReader::space()
{
    if (m_buffer.empty())
        m_buffer.resize(kReadChunk);
    if (m_begin == m_end) {
        m_begin = m_end = 0;
        if (m_buffer.size() > kKeepLimit) {
            m_buffer.resize(kReadChunk);
            m_buffer.shrink_to_fit();
        }
    } else if (m_end == m_buffer.size() && m_begin > 0) {
        std::memmove(m_buffer.data(), m_buffer.data() + m_begin, m_end - m_begin);
        m_end -= m_begin;
        m_begin = 0;
    }
    if (m_end == m_buffer.size()) {
        // Full with the start of one frame: double, but never past what the
        // frame needs, so that memory follows the bytes that came.
        auto wanted = m_buffer.size() * 2;
        if (m_end >= kFrameHeaderLength) {
            auto length = decodeFrameHeader(
                std::span<const std::uint8_t, kFrameHeaderLength>(m_buffer.data(), kFrameHeaderLength));
            wanted = std::min(wanted, kFrameHeaderLength + length);
        }
        m_buffer.resize(std::max(wanted, m_buffer.size() + 1));
    }
    return std::span<std::uint8_t>(m_buffer.data() + m_end, m_buffer.size() - m_end);
}

void FrameReader::commit(std::size_t length) { m_end += length; }

std::optional<std::span<const std::uint8_t>> FrameReader::nextFrame()
{
    auto available = m_end - m_begin;
    if (available < kFrameHeaderLength)
        return std::nullopt;
    auto length = decodeFrameHeader(
        std::span<const std::uint8_t, kFrameHeaderLength>(m_buffer.data() + m_begin, kFrameHeaderLength));
    if (available < kFrameHeaderLength + length)
        return std::nullopt;
    auto body = std::span<const std::uint8_t>(m_buffer.data() + m_begin + kFrameHeaderLength, length);
    m_begin += kFrameHeaderLength + length;
    return body;
}

} // namespace platform::xpc::detail
