#pragma once

// FrameReader: a connection's incoming byte stream, cut into frames.
//
// Its buffer grows with the bytes that have actually arrived, never with what
// a header announces: a peer that announces a frame of the largest size and
// sends four bytes costs one read chunk, not the whole frame. A buffer grown
// for one large frame goes back to the chunk size once it is empty, so a
// single big message does not pin megabytes per connection.
//
// Not thread-safe: it belongs to the connection's strand.
//
//     auto space = reader.space();
//     reader.commit(::read(fd, space.data(), space.size()));
//     while (auto body = reader.nextFrame())
//         handle(decodeFrameBody(*body));

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace platform::xpc::detail {

class FrameReader {
public:
    static constexpr std::size_t kReadChunk = 64 * 1024;

    // Where the next read puts its bytes; never empty. Call only when
    // `nextFrame()` has no whole frame left to give.
    std::span<std::uint8_t> space();
    // `length` bytes were read into the start of the last `space()`.
    void commit(std::size_t length);

    // The body of the next whole frame, valid until the next call of any
    // member; none while the frame is incomplete. Throws
    // `XPCErrorCode::protocolViolation` for a header the peer may not send.
    std::optional<std::span<const std::uint8_t>> nextFrame();
    // Whether bytes of an unfinished frame (or a whole frame) are buffered.
    bool hasBufferedBytes() const { return m_end != m_begin; }

    // The bytes the buffer holds room for now.
    std::size_t capacity() const { return m_buffer.size(); }

private:
    // Allocated at the first read.
    std::vector<std::uint8_t> m_buffer;
    std::size_t m_begin = 0;
    std::size_t m_end = 0;
};

} // namespace platform::xpc::detail
