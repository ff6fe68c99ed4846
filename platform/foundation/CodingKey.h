#pragma once

// CodingKey: one step of a coding path, a member name or an array index.
//
// Coding errors carry the path from the document root to the value that
// failed, so a log line can say where a peer's JSON went wrong. An index key
// reads "Index 3", as the platform names it.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::foundation {

class CodingKey {
public:
    static CodingKey member(std::string_view name) { return CodingKey(std::string(name), std::nullopt); }
    static CodingKey index(int position) { return CodingKey("Index " + std::to_string(position), position); }

    const std::string& stringValue() const { return m_stringValue; }
    std::optional<int> intValue() const { return m_intValue; }

    bool operator==(const CodingKey&) const = default;

private:
    CodingKey(std::string stringValue, std::optional<int> intValue)
        : m_stringValue(std::move(stringValue))
        , m_intValue(intValue)
    {
    }

    std::string m_stringValue;
    std::optional<int> m_intValue;
};

using CodingPath = std::vector<CodingKey>;

// "appsInfo.42.state", with "[3]" for indices; empty for the root.
std::string describe(const CodingPath& path);

} // namespace platform::foundation
