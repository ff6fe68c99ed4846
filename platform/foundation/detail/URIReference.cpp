#include "platform/foundation/detail/URIReference.h"

#include <array>
#include <cstdint>

namespace platform::foundation::detail {

namespace {

enum : std::uint16_t {
    kUnreserved = 1 << 0, // ALPHA DIGIT - . _ ~
    kSubDelim = 1 << 1, // ! $ & ' ( ) * + , ; =
    kAlpha = 1 << 2,
    kDigit = 1 << 3,
    kHex = 1 << 4,
    kColon = 1 << 5,
    kAt = 1 << 6,
    kSlash = 1 << 7,
    kQuestion = 1 << 8,
    kSchemeExtra = 1 << 9, // + - .
};

constexpr std::uint16_t kRegName = kUnreserved | kSubDelim;
constexpr std::uint16_t kUserInfo = kRegName | kColon;
constexpr std::uint16_t kPathChar = kRegName | kColon | kAt;
constexpr std::uint16_t kPath = kPathChar | kSlash;
constexpr std::uint16_t kQuery = kPath | kQuestion;

constexpr std::array<std::uint16_t, 256> makeClasses()
{
    std::array<std::uint16_t, 256> classes {};
    for (int c = 'a'; c <= 'z'; ++c)
        classes[c] |= kUnreserved | kAlpha;
    for (int c = 'A'; c <= 'Z'; ++c)
        classes[c] |= kUnreserved | kAlpha;
    for (int c = '0'; c <= '9'; ++c)
        classes[c] |= kUnreserved | kDigit | kHex;
    for (int c = 'a'; c <= 'f'; ++c)
        classes[c] |= kHex;
    for (int c = 'A'; c <= 'F'; ++c)
        classes[c] |= kHex;
    for (char c : { '-', '.', '_', '~' })
        classes[static_cast<unsigned char>(c)] |= kUnreserved;
    for (char c : { '!', '$', '&', '\'', '(', ')', '*', '+', ',', ';', '=' })
        classes[static_cast<unsigned char>(c)] |= kSubDelim;
    for (char c : { '+', '-', '.' })
        classes[static_cast<unsigned char>(c)] |= kSchemeExtra;
    classes[':'] |= kColon;
    classes['@'] |= kAt;
    classes['/'] |= kSlash;
    classes['?'] |= kQuestion;
    return classes;
}

constexpr auto kClasses = makeClasses();

bool is(char c, std::uint16_t mask) { return kClasses[static_cast<unsigned char>(c)] & mask; }

// Advances over characters of `allowed` and percent-encoded octets; stops at
// the first other character (or a malformed "%"), or at `end`.
std::size_t skip(std::string_view text, std::size_t i, std::size_t end, std::uint16_t allowed)
{
    while (i < end) {
        char c = text[i];
        if (is(c, allowed)) {
            ++i;
        } else if (c == '%' && i + 2 < end && is(text[i + 1], kHex) && is(text[i + 2], kHex)) {
            i += 3;
        } else {
            break;
        }
    }
    return i;
}

} // namespace

URIReferenceCheck checkURIReference(std::string_view text)
{
    const std::size_t size = text.size();
    std::size_t i = 0;
    bool hasScheme = false;
    // scheme = ALPHA *( ALPHA / DIGIT / "+" / "-" / "." ), then ":".
    if (size > 0 && is(text[0], kAlpha)) {
        std::size_t end = 1;
        while (end < size && is(text[end], kAlpha | kDigit | kSchemeExtra))
            ++end;
        if (end < size && text[end] == ':') {
            hasScheme = true;
            i = end + 1;
        }
    }

    if (i + 1 < size && text[i] == '/' && text[i + 1] == '/') {
        i += 2;
        std::size_t authorityEnd = i;
        while (authorityEnd < size && text[authorityEnd] != '/' && text[authorityEnd] != '?'
            && text[authorityEnd] != '#')
            ++authorityEnd;
        std::size_t hostStart = i;
        std::size_t userInfoEnd = skip(text, i, authorityEnd, kUserInfo);
        if (userInfoEnd < authorityEnd && text[userInfoEnd] == '@')
            hostStart = userInfoEnd + 1;
        if (hostStart < authorityEnd && text[hostStart] == '[')
            return URIReferenceCheck::unknown;
        // reg-name (an IPv4 address is one too), then an optional port.
        std::size_t k = skip(text, hostStart, authorityEnd, kRegName);
        if (k < authorityEnd) {
            if (text[k] != ':')
                return URIReferenceCheck::invalid;
            for (++k; k < authorityEnd; ++k) {
                if (!is(text[k], kDigit))
                    return URIReferenceCheck::invalid;
            }
        }
        i = authorityEnd;
    } else if (!hasScheme) {
        // A relative path's first segment may not hold ":", or it would read
        // as a scheme.
        i = skip(text, i, size, kPathChar & ~kColon);
        if (i < size && text[i] == ':')
            return URIReferenceCheck::invalid;
    }

    i = skip(text, i, size, kPath);
    if (i < size && text[i] == '?')
        i = skip(text, i + 1, size, kQuery);
    if (i < size && text[i] == '#')
        i = skip(text, i + 1, size, kQuery);
    return i == size ? URIReferenceCheck::valid : URIReferenceCheck::invalid;
}

} // namespace platform::foundation::detail
