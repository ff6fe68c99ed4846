#include "platform/xpc/detail/Frame.h"

#include "platform/xpc/XPCError.h"
#include "platform/xpc/detail/ByteCoding.h"
#include "platform/xpc/detail/ErrorCoding.h"

#include <cstdio>
#include <cstdlib>

namespace platform::xpc::detail {
namespace {

    enum class SelectorTag : std::uint8_t { number = 0, text = 1 };
    enum ReplyFlags : std::uint8_t { hasData = 1, hasError = 2, hasProgress = 4 };

    // Where a reply frame keeps its flags: after the header, the kind and the
    // call identifier.
    constexpr std::size_t kReplyFlagsOffset = kFrameHeaderLength + 1 + 8;
    constexpr std::size_t kProgressCountsLength = 16;

    // Starts a frame: room for the header, then the kind.
    std::size_t beginFrame(ByteWriter& writer, FrameKind kind)
    {
        auto start = writer.size();
        writer.u32(0);
        writer.u8(static_cast<std::uint8_t>(kind));
        return start;
    }

    void finishFrame(ByteWriter& writer, std::size_t start, std::size_t reserved = 0)
    {
        auto bodyLength = writer.size() - start - kFrameHeaderLength;
        if (bodyLength + reserved > kMaximumFrameLength) {
            throw makeXPCError(XPCErrorCode::messageTooLarge,
                "a message of " + std::to_string(bodyLength) + " bytes exceeds the limit of "
                    + std::to_string(kMaximumFrameLength) + " bytes");
        }
        writer.patchU32(start, static_cast<std::uint32_t>(bodyLength));
    }

    foundation::Data identifierFrame(FrameKind kind, std::uint64_t callIdentifier)
    {
        foundation::Data frame;
        frame.reserve(kFrameHeaderLength + 9);
        ByteWriter writer(frame);
        auto start = beginFrame(writer, kind);
        writer.u64(callIdentifier);
        finishFrame(writer, start);
        return frame;
    }

    void checkPayloadFits(std::size_t length)
    {
        // Refused before copying: a payload this large cannot make a frame.
        if (length > kMaximumFrameLength) {
            throw makeXPCError(XPCErrorCode::messageTooLarge,
                "a message of " + std::to_string(length) + " bytes exceeds the limit of "
                    + std::to_string(kMaximumFrameLength) + " bytes");
        }
    }

} // namespace

foundation::Data encodeCallFrame(std::uint64_t callIdentifier, const Selector& selector,
    std::span<const std::uint8_t> payload)
{
    checkPayloadFits(payload.size());
    foundation::Data frame;
    frame.reserve(kFrameHeaderLength + 16 + (selector.text() ? selector.text()->size() : 0) + payload.size());
    ByteWriter writer(frame);
    auto start = beginFrame(writer, FrameKind::call);
    writer.u64(callIdentifier);
    if (auto number = selector.number()) {
        writer.u8(static_cast<std::uint8_t>(SelectorTag::number));
        writer.u32(*number);
    } else {
        writer.u8(static_cast<std::uint8_t>(SelectorTag::text));
        writer.u16(static_cast<std::uint16_t>(selector.text()->size()));
        writer.bytes({ reinterpret_cast<const std::uint8_t*>(selector.text()->data()), selector.text()->size() });
    }
    writer.bytes(payload);
    finishFrame(writer, start);
    return frame;
}

foundation::Data encodeReplyFrame(std::uint64_t callIdentifier, const std::optional<foundation::Data>& data,
    const foundation::Error* error)
{
    if (data)
        checkPayloadFits(data->size());
    foundation::Data frame;
    frame.reserve(kReplyFlagsOffset + 1 + 4 + (data ? data->size() : 0) + kProgressCountsLength);
    ByteWriter writer(frame);
    auto start = beginFrame(writer, FrameKind::reply);
    writer.u64(callIdentifier);
    writer.u8(static_cast<std::uint8_t>((data ? hasData : 0) | (error ? hasError : 0)));
    if (data)
        writer.sizedBytes(*data);
    if (error)
        encodeError(*error, writer);
    finishFrame(writer, start, kProgressCountsLength);
    // Adding the counts later, under the connection's lock, must not copy
    // the payload.
    frame.reserve(frame.size() + kProgressCountsLength);
    return frame;
}

void appendReplyProgress(foundation::Data& replyFrame, ProgressCounts counts)
{
    if (replyFrame.size() <= kReplyFlagsOffset
        || replyFrame[kFrameHeaderLength] != static_cast<std::uint8_t>(FrameKind::reply)
        || (replyFrame[kReplyFlagsOffset] & hasProgress)) {
        std::fprintf(stderr, "platform::xpc: progress counts added to a frame that is no reply without them\n");
        std::abort();
    }
    replyFrame[kReplyFlagsOffset] |= hasProgress;
    ByteWriter writer(replyFrame);
    writer.i64(counts.totalUnitCount);
    writer.i64(counts.completedUnitCount);
    writer.patchU32(0, static_cast<std::uint32_t>(replyFrame.size() - kFrameHeaderLength));
}

foundation::Data encodeReplyDroppedFrame(std::uint64_t callIdentifier)
{
    return identifierFrame(FrameKind::replyDropped, callIdentifier);
}

foundation::Data encodeProgressFrame(std::uint64_t callIdentifier, ProgressCounts counts)
{
    foundation::Data frame;
    frame.reserve(kFrameHeaderLength + 25);
    ByteWriter writer(frame);
    auto start = beginFrame(writer, FrameKind::progress);
    writer.u64(callIdentifier);
    writer.i64(counts.totalUnitCount);
    writer.i64(counts.completedUnitCount);
    finishFrame(writer, start);
    return frame;
}

foundation::Data encodeCancelFrame(std::uint64_t callIdentifier)
{
    return identifierFrame(FrameKind::cancel, callIdentifier);
}

foundation::Data encodeRefusedFrame()
{
    foundation::Data frame;
    ByteWriter writer(frame);
    auto start = beginFrame(writer, FrameKind::refused);
    finishFrame(writer, start);
    return frame;
}

std::uint32_t decodeFrameHeader(std::span<const std::uint8_t, kFrameHeaderLength> header)
{
    ByteReader reader(header);
    auto length = reader.u32();
    if (length == 0)
        ByteReader::fail("an empty frame");
    if (length > kMaximumFrameLength) {
        throw makeXPCError(XPCErrorCode::protocolViolation,
            "a frame of " + std::to_string(length) + " bytes exceeds the limit of "
                + std::to_string(kMaximumFrameLength) + " bytes");
    }
    return length;
}

Frame decodeFrameBody(std::span<const std::uint8_t> body)
{
    ByteReader reader(body);
    auto kind = reader.u8();
    switch (static_cast<FrameKind>(kind)) {
    case FrameKind::call: {
        auto identifier = reader.u64();
        auto tag = reader.u8();
        std::optional<Selector> selector;
        if (tag == static_cast<std::uint8_t>(SelectorTag::number)) {
            selector.emplace(reader.u32());
        } else if (tag == static_cast<std::uint8_t>(SelectorTag::text)) {
            auto length = reader.u16();
            if (length > Selector::kMaximumLength)
                ByteReader::fail("a selector text is too long");
            auto text = reader.bytes(length);
            selector.emplace(std::string(reinterpret_cast<const char*>(text.data()), text.size()));
        } else {
            ByteReader::fail("unknown selector tag");
        }
        auto payload = reader.rest();
        return CallFrame { identifier, std::move(*selector), foundation::Data(payload.begin(), payload.end()) };
    }
    case FrameKind::reply: {
        ReplyFrame frame { reader.u64(), std::nullopt, nullptr, std::nullopt };
        auto flags = reader.u8();
        if (flags & ~(hasData | hasError | hasProgress))
            ByteReader::fail("unknown reply flags");
        if (flags & hasData) {
            auto data = reader.sizedBytes();
            frame.data.emplace(data.begin(), data.end());
        }
        if (flags & hasError)
            frame.error = decodeError(reader);
        if (flags & hasProgress) {
            auto total = reader.i64();
            frame.progress = ProgressCounts { total, reader.i64() };
        }
        reader.expectEnd();
        return frame;
    }
    case FrameKind::replyDropped: {
        ReplyDroppedFrame frame { reader.u64() };
        reader.expectEnd();
        return frame;
    }
    case FrameKind::progress: {
        ProgressFrame frame { reader.u64(), reader.i64(), reader.i64() };
        reader.expectEnd();
        return frame;
    }
    case FrameKind::cancel: {
        CancelFrame frame { reader.u64() };
        reader.expectEnd();
        return frame;
    }
    case FrameKind::refused:
        reader.expectEnd();
        return RefusedFrame {};
    }
    ByteReader::fail("unknown frame kind " + std::to_string(kind));
}

} // namespace platform::xpc::detail
