#include "platform/foundation/UUID.h"

#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid.hpp>

#include <algorithm>
#include <random>

namespace platform::foundation {

namespace {

constexpr std::size_t kTextLength = 36;

bool isHyphenPosition(std::size_t i) { return i == 8 || i == 13 || i == 18 || i == 23; }

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

UUID UUID::random()
{
    // The generator keeps its own state and is not safe to share; one per
    // thread avoids a lock on a hot path (every request envelope).
    thread_local boost::uuids::random_generator generator;
    boost::uuids::uuid value = generator();
    Bytes bytes;
    std::copy(value.begin(), value.end(), bytes.begin());
    return UUID(bytes);
}

UUID UUID::unique()
{
    // Seeded with 256 bits: a full-state seed would cost each new thread
    // hundreds of system calls.
    thread_local std::mt19937_64 engine = [] {
        std::random_device device;
        std::seed_seq seed { device(), device(), device(), device(), device(), device(), device(), device() };
        return std::mt19937_64(seed);
    }();
    Bytes bytes;
    for (std::size_t half = 0; half < 2; ++half) {
        auto value = engine();
        for (std::size_t index = 0; index < 8; ++index)
            bytes[half * 8 + index] = static_cast<std::uint8_t>(value >> (56 - 8 * index));
    }
    // Version 4, variant 1, as `random()` makes them.
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
    return UUID(bytes);
}

std::optional<UUID> UUID::fromString(std::string_view text)
{
    if (text.size() != kTextLength)
        return std::nullopt;
    Bytes bytes {};
    std::size_t nibble = 0;
    for (std::size_t i = 0; i < kTextLength; ++i) {
        if (isHyphenPosition(i)) {
            if (text[i] != '-')
                return std::nullopt;
            continue;
        }
        int value = hexValue(text[i]);
        if (value < 0)
            return std::nullopt;
        bytes[nibble / 2] = static_cast<std::uint8_t>(bytes[nibble / 2] | (nibble % 2 ? value : value << 4));
        ++nibble;
    }
    return UUID(bytes);
}

std::array<char, 36> UUID::uuidCharacters() const
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::array<char, kTextLength> text;
    std::size_t at = 0;
    for (std::size_t i = 0; i < m_bytes.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10)
            text[at++] = '-';
        text[at++] = kHex[m_bytes[i] >> 4];
        text[at++] = kHex[m_bytes[i] & 0xF];
    }
    return text;
}

std::string UUID::uuidString() const
{
    auto text = uuidCharacters();
    return std::string(text.data(), text.size());
}

} // namespace platform::foundation
