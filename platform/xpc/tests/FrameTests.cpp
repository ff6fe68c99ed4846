#include "platform/xpc/detail/Frame.h"

#include "platform/xpc/XPCError.h"

#include <gtest/gtest.h>

using namespace platform;
using namespace platform::xpc;
using namespace platform::xpc::detail;

namespace {

Frame roundTrip(const foundation::Data& encoded)
{
    EXPECT_GE(encoded.size(), kFrameHeaderLength);
    auto length = decodeFrameHeader(std::span<const std::uint8_t, kFrameHeaderLength>(encoded.data(), 4));
    EXPECT_EQ(length, encoded.size() - kFrameHeaderLength);
    return decodeFrameBody(std::span<const std::uint8_t>(encoded).subspan(kFrameHeaderLength));
}

} // namespace

TEST(Frame, RoundTripsEveryKind)
{
    foundation::Data payload { 1, 2, 3 };
    {
        auto call = std::get<CallFrame>(roundTrip(encodeCallFrame(7, Selector("perform:completion:"), payload)));
        EXPECT_EQ(call.callIdentifier, 7u);
        EXPECT_EQ(call.selector, Selector("perform:completion:"));
        EXPECT_EQ(call.payload, payload);
        auto numbered = std::get<CallFrame>(roundTrip(encodeCallFrame(~0ull, Selector(0xffffffffu), {})));
        EXPECT_EQ(numbered.callIdentifier, ~0ull);
        EXPECT_EQ(numbered.selector, Selector(0xffffffffu));
        EXPECT_TRUE(numbered.payload.empty());
    }
    {
        foundation::Error error("d", -1, { { "k", "v" } });
        struct Case {
            std::optional<foundation::Data> data;
            const foundation::Error* error;
        };
        for (const auto& testCase : { Case { payload, nullptr }, Case { std::nullopt, &error },
                 Case { payload, &error }, Case { std::nullopt, nullptr }, Case { foundation::Data {}, nullptr } }) {
            auto reply = std::get<ReplyFrame>(roundTrip(encodeReplyFrame(9, testCase.data, testCase.error)));
            EXPECT_EQ(reply.callIdentifier, 9u);
            EXPECT_EQ(reply.data, testCase.data);
            ASSERT_EQ(reply.error != nullptr, testCase.error != nullptr);
            if (reply.error) {
                EXPECT_EQ(reply.error->domain(), "d");
                EXPECT_EQ(reply.error->code(), -1);
                EXPECT_EQ(reply.error->userInfo(), testCase.error->userInfo());
            }
        }
    }
    EXPECT_EQ(std::get<ReplyDroppedFrame>(roundTrip(encodeReplyDroppedFrame(3))).callIdentifier, 3u);
    auto progress = std::get<ProgressFrame>(roundTrip(encodeProgressFrame(4, { -5, 1000 })));
    EXPECT_EQ(progress.callIdentifier, 4u);
    EXPECT_EQ(progress.totalUnitCount, -5);
    EXPECT_EQ(progress.completedUnitCount, 1000);
    EXPECT_EQ(std::get<CancelFrame>(roundTrip(encodeCancelFrame(5))).callIdentifier, 5u);
    EXPECT_TRUE(std::holds_alternative<RefusedFrame>(roundTrip(encodeRefusedFrame())));
}

TEST(Frame, CarriesTheFinalProgressCountsInAReply)
{
    foundation::Error error("d", 3);
    struct Case {
        std::optional<foundation::Data> data;
        const foundation::Error* error;
    };
    for (const auto& testCase : { Case { foundation::Data { 1, 2, 3 }, nullptr }, Case { std::nullopt, &error },
             Case { std::nullopt, nullptr } }) {
        auto encoded = encodeReplyFrame(9, testCase.data, testCase.error);
        EXPECT_FALSE(std::get<ReplyFrame>(roundTrip(encoded)).progress);
        auto capacity = encoded.capacity();
        appendReplyProgress(encoded, { -1, 1000 });
        // Added under the connection's lock: the payload is not copied again.
        EXPECT_EQ(encoded.capacity(), capacity);
        auto reply = std::get<ReplyFrame>(roundTrip(encoded));
        EXPECT_EQ(reply.callIdentifier, 9u);
        EXPECT_EQ(reply.data, testCase.data);
        EXPECT_EQ(reply.error != nullptr, testCase.error != nullptr);
        ASSERT_TRUE(reply.progress);
        EXPECT_EQ(*reply.progress, (ProgressCounts { -1, 1000 }));
    }
    // The counts must still fit under the limit once added.
    foundation::Data largest(kMaximumFrameLength - 64, 0);
    auto encoded = encodeReplyFrame(1, largest, nullptr);
    appendReplyProgress(encoded, { 1, 1 });
    EXPECT_LE(encoded.size() - kFrameHeaderLength, kMaximumFrameLength);
    foundation::Data tooLargeWithCounts(kMaximumFrameLength - 20, 0);
    EXPECT_THROW(encodeReplyFrame(1, tooLargeWithCounts, nullptr), foundation::Error);
}

TEST(Frame, RefusesToEncodeAPayloadOverTheLimit)
{
    foundation::Data fits(kMaximumFrameLength - 32, 0);
    EXPECT_NO_THROW(encodeCallFrame(1, Selector(1u), fits));
    foundation::Data tooLarge(kMaximumFrameLength, 0);
    for (auto encode : { +[](const foundation::Data& data) { encodeCallFrame(1, Selector(1u), data); },
             +[](const foundation::Data& data) { encodeReplyFrame(1, data, nullptr); } }) {
        try {
            encode(tooLarge);
            FAIL() << "encoded a frame over the limit";
        } catch (const foundation::Error& error) {
            EXPECT_TRUE(isXPCError(error, XPCErrorCode::messageTooLarge));
        }
    }
}

TEST(Frame, RefusesBadHeadersAndBodies)
{
    auto header = [](std::uint32_t length) {
        std::array<std::uint8_t, 4> bytes { static_cast<std::uint8_t>(length), static_cast<std::uint8_t>(length >> 8),
            static_cast<std::uint8_t>(length >> 16), static_cast<std::uint8_t>(length >> 24) };
        return decodeFrameHeader(bytes);
    };
    EXPECT_EQ(header(kMaximumFrameLength), kMaximumFrameLength);
    EXPECT_THROW(header(kMaximumFrameLength + 1), foundation::Error);
    EXPECT_THROW(header(0), foundation::Error);

    const std::vector<std::vector<std::uint8_t>> bodies {
        { 0 },                                         // kind 0
        { 1, 1, 0, 0, 0, 0, 0, 0, 0, 1, 5, 0, 'a' },   // selector text shorter than its length
        { 3, 1, 0, 0, 0, 0, 0, 0, 0, 0 },              // dropped reply with a trailing byte
        { 4, 1, 0, 0, 0, 0, 0, 0, 0 },                 // progress without counts
        { 2, 1, 0, 0, 0, 0, 0, 0, 0, 1, 9, 0, 0, 0 },  // reply data longer than the frame
        { 2, 1, 0, 0, 0, 0, 0, 0, 0, 4, 1, 0, 0, 0, 0, 0, 0, 0 },  // reply progress without its completed count
        { 2, 1, 0, 0, 0, 0, 0, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0 }, // reply progress, a trailing byte
        { 6, 0 },                                      // refusal with a field
    };
    for (const auto& bytes : bodies) {
        try {
            decodeFrameBody(bytes);
            ADD_FAILURE() << "decoded a bad body of " << bytes.size() << " bytes";
        } catch (const foundation::Error& error) {
            EXPECT_TRUE(isXPCError(error, XPCErrorCode::protocolViolation));
        }
    }
}
