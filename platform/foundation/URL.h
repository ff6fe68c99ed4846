#pragma once

// URL: a validated URL reference, the counterpart of the platform's URL value.
//
// Made from text with `fromString`, which accepts an absolute URL or a
// relative reference (RFC 3986) and refuses anything else, as the platform's
// `URL(string:)` does. The value keeps the text it was made from; JSON coding
// writes `absoluteString()`. Components are decoded on request.
//
//     auto url = URL::fromString("https://example.com/icons/1.png?size=64");
//     if (url) use(url->host(), url->path());

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace platform::foundation {

class URL {
public:
    // The empty URL: a placeholder for a value about to be filled in (a record
    // being decoded), never the result of `fromString`.
    URL() = default;

    // Absent when the text is empty or is not a URL reference.
    static std::optional<URL> fromString(std::string_view text);

    // The text of the URL as made.
    const std::string& absoluteString() const { return m_text; }

    // Components; absent when the URL has none. Host, path, query and
    // fragment come back percent-decoded.
    std::optional<std::string> scheme() const;
    std::optional<std::string> host() const;
    std::optional<std::uint16_t> port() const;
    std::string path() const;
    std::optional<std::string> query() const;
    std::optional<std::string> fragment() const;
    bool isFileURL() const;

    bool operator==(const URL&) const = default;
    auto operator<=>(const URL&) const = default;

private:
    explicit URL(std::string text)
        : m_text(std::move(text))
    {
    }

    std::string m_text;
};

} // namespace platform::foundation

template<>
struct std::hash<platform::foundation::URL> {
    std::size_t operator()(const platform::foundation::URL& url) const noexcept
    {
        return std::hash<std::string>()(url.absoluteString());
    }
};
