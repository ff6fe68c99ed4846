#include "platform/foundation/detail/Base64.h"

#include <array>

namespace platform::foundation::detail {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<std::int8_t, 256> makeDecodeTable()
{
    std::array<std::int8_t, 256> table {};
    for (auto& entry : table)
        entry = -1;
    for (int i = 0; i < 64; ++i)
        table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
    return table;
}

constexpr auto kDecodeTable = makeDecodeTable();

} // namespace

void appendBase64(std::string& output, const std::uint8_t* bytes, std::size_t size)
{
    std::size_t start = output.size();
    output.resize(start + (size + 2) / 3 * 4);
    char* out = output.data() + start;
    std::size_t i = 0;
    for (; i + 3 <= size; i += 3) {
        std::uint32_t group = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
        *out++ = kAlphabet[(group >> 18) & 63];
        *out++ = kAlphabet[(group >> 12) & 63];
        *out++ = kAlphabet[(group >> 6) & 63];
        *out++ = kAlphabet[group & 63];
    }
    std::size_t rest = size - i;
    if (rest == 1) {
        std::uint32_t group = bytes[i] << 16;
        *out++ = kAlphabet[(group >> 18) & 63];
        *out++ = kAlphabet[(group >> 12) & 63];
        *out++ = '=';
        *out++ = '=';
    } else if (rest == 2) {
        std::uint32_t group = (bytes[i] << 16) | (bytes[i + 1] << 8);
        *out++ = kAlphabet[(group >> 18) & 63];
        *out++ = kAlphabet[(group >> 12) & 63];
        *out++ = kAlphabet[(group >> 6) & 63];
        *out++ = '=';
    }
}

std::optional<std::vector<std::uint8_t>> decodeBase64(std::string_view text)
{
    if (text.size() % 4 != 0)
        return std::nullopt;
    std::size_t padding = 0;
    if (!text.empty() && text.back() == '=')
        padding = text[text.size() - 2] == '=' ? 2 : 1;
    std::vector<std::uint8_t> bytes(text.size() / 4 * 3 - padding);
    std::uint8_t* out = bytes.data();
    auto value = [&](std::size_t at) { return kDecodeTable[static_cast<unsigned char>(text[at])]; };

    std::size_t fullGroups = padding ? text.size() / 4 - 1 : text.size() / 4;
    for (std::size_t group = 0; group < fullGroups; ++group) {
        std::size_t at = group * 4;
        int a = value(at), b = value(at + 1), c = value(at + 2), d = value(at + 3);
        if ((a | b | c | d) < 0)
            return std::nullopt;
        std::uint32_t bits = (a << 18) | (b << 12) | (c << 6) | d;
        *out++ = static_cast<std::uint8_t>(bits >> 16);
        *out++ = static_cast<std::uint8_t>(bits >> 8);
        *out++ = static_cast<std::uint8_t>(bits);
    }
    if (padding) {
        std::size_t at = text.size() - 4;
        int a = value(at), b = value(at + 1);
        int c = padding == 1 ? value(at + 2) : 0;
        if ((a | b | c) < 0 || (padding == 2 && text[at + 2] != '='))
            return std::nullopt;
        std::uint32_t bits = (a << 18) | (b << 12) | (c << 6);
        *out++ = static_cast<std::uint8_t>(bits >> 16);
        if (padding == 1)
            *out++ = static_cast<std::uint8_t>(bits >> 8);
    }
    return bytes;
}

} // namespace platform::foundation::detail
