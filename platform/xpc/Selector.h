#pragma once

// Selector: the name of a remote method, a small number or a text.
//
// Both ends of a connection name the methods of an interface the same way;
// the number form is cheaper on the wire, the text form reads better in logs.
// A text selector is at most `kMaximumLength` bytes long.
//
//     Selector perform("perform:completion:");
//     Selector ping(1);

#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <variant>

namespace platform::xpc {

class Selector {
public:
    static constexpr std::size_t kMaximumLength = 1024;

    Selector(std::uint32_t number)
        : m_name(number)
    {
    }
    // A text longer than `kMaximumLength` is a bug in the caller and aborts.
    Selector(std::string text);
    Selector(const char* text)
        : Selector(std::string(text))
    {
    }

    bool isNumber() const { return std::holds_alternative<std::uint32_t>(m_name); }
    const std::uint32_t* number() const { return std::get_if<std::uint32_t>(&m_name); }
    const std::string* text() const { return std::get_if<std::string>(&m_name); }

    // "#<number>" or the text; for log lines.
    std::string description() const;

    friend bool operator==(const Selector&, const Selector&) = default;
    friend auto operator<=>(const Selector&, const Selector&) = default;

private:
    std::variant<std::uint32_t, std::string> m_name;
};

} // namespace platform::xpc

template<>
struct std::hash<platform::xpc::Selector> {
    std::size_t operator()(const platform::xpc::Selector& selector) const noexcept
    {
        if (auto number = selector.number())
            return std::hash<std::uint32_t>()(*number);
        return std::hash<std::string>()(*selector.text());
    }
};
