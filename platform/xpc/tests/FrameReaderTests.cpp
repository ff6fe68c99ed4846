#include "platform/xpc/detail/FrameReader.h"

#include "platform/xpc/XPCError.h"
#include "platform/xpc/detail/Frame.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

using namespace platform;
using namespace platform::xpc;
using namespace platform::xpc::detail;

namespace {

std::vector<std::uint8_t> header(std::uint32_t length)
{
    return { static_cast<std::uint8_t>(length), static_cast<std::uint8_t>(length >> 8),
        static_cast<std::uint8_t>(length >> 16), static_cast<std::uint8_t>(length >> 24) };
}

// Feeds `bytes` in reads of at most `chunk` bytes, collecting whole bodies
// and the largest capacity the reader reached.
struct Fed {
    std::vector<std::vector<std::uint8_t>> bodies;
    std::size_t peakCapacity = 0;
};

Fed feed(FrameReader& reader, const std::vector<std::uint8_t>& bytes, std::size_t chunk)
{
    Fed fed;
    std::size_t offset = 0;
    while (offset < bytes.size()) {
        auto space = reader.space();
        auto length = std::min({ chunk, space.size(), bytes.size() - offset });
        std::memcpy(space.data(), bytes.data() + offset, length);
        reader.commit(length);
        offset += length;
        fed.peakCapacity = std::max(fed.peakCapacity, reader.capacity());
        while (auto body = reader.nextFrame())
            fed.bodies.emplace_back(body->begin(), body->end());
    }
    return fed;
}

} // namespace

// Regression: a header announcing the largest frame made the reader allocate
// (and zero-fill) the whole frame before a byte of it had arrived; 64 such
// connections took a server to half a gigabyte.
TEST(FrameReader, GrowsWithTheBytesThatArriveNotWithTheAnnouncedLength)
{
    FrameReader reader;
    auto announced = header(kMaximumFrameLength);
    auto fed = feed(reader, announced, 4);
    EXPECT_TRUE(fed.bodies.empty());
    EXPECT_LE(fed.peakCapacity, FrameReader::kReadChunk);

    // One mebibyte of the announced frame arrives: the buffer holds it, in
    // at most twice the room.
    std::vector<std::uint8_t> part(1024 * 1024, 0x5a);
    fed = feed(reader, part, 64 * 1024);
    EXPECT_TRUE(fed.bodies.empty());
    EXPECT_LE(reader.capacity(), 2 * (part.size() + 4));
}

TEST(FrameReader, CutsFramesWhateverTheReadSizes)
{
    std::vector<std::vector<std::uint8_t>> bodies {
        { 1 },
        std::vector<std::uint8_t>(100, 2),
        std::vector<std::uint8_t>(FrameReader::kReadChunk + 17, 3),
        std::vector<std::uint8_t>(3 * 1024 * 1024 + 5, 4),
        { 5, 6 },
    };
    std::vector<std::uint8_t> stream;
    for (const auto& body : bodies) {
        auto head = header(static_cast<std::uint32_t>(body.size()));
        stream.insert(stream.end(), head.begin(), head.end());
        stream.insert(stream.end(), body.begin(), body.end());
    }
    // Odd sizes split headers and bodies everywhere.
    for (std::size_t chunk : { std::size_t(3), std::size_t(7), std::size_t(4096), std::size_t(1) << 30 }) {
        FrameReader reader;
        auto fed = feed(reader, stream, chunk);
        EXPECT_EQ(fed.bodies, bodies) << "reads of " << chunk << " bytes";
        EXPECT_FALSE(reader.hasBufferedBytes());
        // Once the big frame is gone the buffer is small again.
        reader.space();
        EXPECT_EQ(reader.capacity(), FrameReader::kReadChunk) << "reads of " << chunk << " bytes";
    }
}

TEST(FrameReader, RefusesHeadersAPeerMayNotSend)
{
    for (auto length : { std::uint32_t(0), kMaximumFrameLength + 1 }) {
        FrameReader reader;
        auto bytes = header(length);
        auto space = reader.space();
        std::memcpy(space.data(), bytes.data(), bytes.size());
        reader.commit(bytes.size());
        try {
            reader.nextFrame();
            ADD_FAILURE() << "a header of " << length << " bytes was taken";
        } catch (const foundation::Error& error) {
            EXPECT_TRUE(isXPCError(error, XPCErrorCode::protocolViolation)) << error.localizedDescription();
        }
    }
}
