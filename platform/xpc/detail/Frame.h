#pragma once

// Frames: the units that travel on a connection's socket.
//
// Every frame is a 4-byte little-endian body length followed by the body; the
// body starts with a kind byte. A body longer than `kMaximumFrameLength` is
// refused by the sender and, announced by a peer, closes the connection
// before anything is allocated for it.
//
// Call identifiers belong to the side that made the call: replies, progress
// and "dropped" frames name the peer's calls, call and cancel frames name the
// sender's own.
//
// A reply may end with the final counts of the serving side's progress
// object, so that a quick call needs no progress frame of its own: the
// receiver applies them before it delivers the reply.

#include "platform/foundation/Data.h"
#include "platform/foundation/Error.h"
#include "platform/xpc/Selector.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <variant>

namespace platform::xpc::detail {

inline constexpr std::size_t kFrameHeaderLength = 4;
inline constexpr std::uint32_t kMaximumFrameLength = 16 * 1024 * 1024;

enum class FrameKind : std::uint8_t {
    call = 1,
    reply = 2,
    replyDropped = 3,
    progress = 4,
    cancel = 5,
    refused = 6,
};

struct CallFrame {
    std::uint64_t callIdentifier;
    Selector selector;
    foundation::Data payload;
};

struct ProgressCounts {
    std::int64_t totalUnitCount;
    std::int64_t completedUnitCount;

    bool operator==(const ProgressCounts&) const = default;
};

struct ReplyFrame {
    std::uint64_t callIdentifier;
    std::optional<foundation::Data> data;
    foundation::ErrorPointer error;
    std::optional<ProgressCounts> progress;
};

// The receiver released the reply handle without answering.
struct ReplyDroppedFrame {
    std::uint64_t callIdentifier;
};

// The serving side's progress object of a call changed.
struct ProgressFrame {
    std::uint64_t callIdentifier;
    std::int64_t totalUnitCount;
    std::int64_t completedUnitCount;
};

// The caller cancelled its progress object of a call.
struct CancelFrame {
    std::uint64_t callIdentifier;
};

// The listener refused the connection; the socket closes after it.
struct RefusedFrame { };

using Frame = std::variant<CallFrame, ReplyFrame, ReplyDroppedFrame, ProgressFrame, CancelFrame, RefusedFrame>;

// Whole frames, header included. Encoding fails with
// `XPCErrorCode::messageTooLarge` when the body would exceed the limit.
foundation::Data encodeCallFrame(std::uint64_t callIdentifier, const Selector& selector,
    std::span<const std::uint8_t> payload);
// Leaves room, within the limit and the frame's capacity, for the progress
// counts that `appendReplyProgress` may add later.
foundation::Data encodeReplyFrame(std::uint64_t callIdentifier, const std::optional<foundation::Data>& data,
    const foundation::Error* error);
// Adds the final progress counts to a frame made by `encodeReplyFrame`
// (once); it never grows past the limit nor reallocates.
void appendReplyProgress(foundation::Data& replyFrame, ProgressCounts counts);
foundation::Data encodeReplyDroppedFrame(std::uint64_t callIdentifier);
foundation::Data encodeProgressFrame(std::uint64_t callIdentifier, ProgressCounts counts);
foundation::Data encodeCancelFrame(std::uint64_t callIdentifier);
foundation::Data encodeRefusedFrame();

// The body length a header announces. Fails with
// `XPCErrorCode::protocolViolation` for an empty body or one over the limit.
std::uint32_t decodeFrameHeader(std::span<const std::uint8_t, kFrameHeaderLength> header);

// One body, without its header. Fails with `XPCErrorCode::protocolViolation`
// for anything that is not exactly one well-formed frame.
Frame decodeFrameBody(std::span<const std::uint8_t> body);

} // namespace platform::xpc::detail
