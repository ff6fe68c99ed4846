#pragma once

// UUID: a 128-bit universally unique identifier, the counterpart of the
// platform's UUID value.
//
// Its text is the canonical 36-character form in upper case
// ("E621E1F8-C36C-495A-93FC-0C247A3E6E5F"), the form in which identifiers
// travel on the wire. `fromString` accepts the canonical form in either case
// and nothing else. `random()` and `unique()` are safe to call from any
// thread.
//
//     auto id = UUID::random();
//     auto same = UUID::fromString(id.uuidString());

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace platform::foundation {

class UUID {
public:
    using Bytes = std::array<std::uint8_t, 16>;

    // The nil UUID, all zero.
    constexpr UUID() = default;
    constexpr explicit UUID(const Bytes& bytes)
        : m_bytes(bytes)
    {
    }

    // A new version-4 (random) UUID, each from the system's randomness: for
    // identifiers a peer must not be able to guess.
    static UUID random();
    // A new version-4 UUID from a generator per thread, seeded once from the
    // system's randomness: as unique as `random()`, without a system call,
    // but later values follow from earlier ones. For identifiers that only
    // name something (a request in the logs), never for one a peer could
    // exploit by guessing it.
    static UUID unique();
    // Absent unless the text is 8-4-4-4-12 hexadecimal digits.
    static std::optional<UUID> fromString(std::string_view text);

    std::string uuidString() const;
    // The same text without allocating.
    std::array<char, 36> uuidCharacters() const;
    const Bytes& bytes() const { return m_bytes; }

    constexpr bool operator==(const UUID&) const = default;
    constexpr auto operator<=>(const UUID&) const = default;

private:
    Bytes m_bytes {};
};

} // namespace platform::foundation

template<>
struct std::hash<platform::foundation::UUID> {
    std::size_t operator()(const platform::foundation::UUID& uuid) const noexcept
    {
        std::size_t hash = 14695981039346656037ull;
        for (auto byte : uuid.bytes())
            hash = (hash ^ byte) * 1099511628211ull;
        return hash;
    }
};
