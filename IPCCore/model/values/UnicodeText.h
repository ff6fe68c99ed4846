#pragma once

// The text rules of the message model, on UTF-8 strings, through ICU: how
// the values' strings compare and hash (the value semantics use them) and
// how the filter conditions match patterns against them. Use them wherever
// model text is compared or matched, so that every part agrees with the
// platform's rules.
//
// Strings compare as the platform compares them: equal when canonically
// equivalent, ordered by their canonically composed (NFC) scalars, hashed so
// that equivalent strings hash alike. Wildcards step over user-perceived
// characters (extended grapheme clusters). Invalid UTF-8 is read with
// replacement characters; none of these functions fails. They keep no state
// of their own: any thread may call them at any time.
//
//     canonicallyEqual("\xC3\xA9", "e\xCC\x81");       // true: "é" both ways
//     matchesWildcardPattern("caf?", "caf\xC3\xA9");    // true: ? is one character
//     matchesRegularExpression("^ca", "cafe");           // true: found at the start

#include <compare>
#include <cstddef>
#include <string>
#include <string_view>

namespace IPCCore {

std::string canonicalComposition(std::string_view text);
bool canonicallyEqual(std::string_view left, std::string_view right);
std::strong_ordering canonicalOrder(std::string_view left, std::string_view right);
std::size_t canonicalHash(std::string_view text);

// The whole text matches the pattern: `?` is one character, `*` any run of
// them, everything else itself; no escape character.
bool matchesWildcardPattern(std::string_view pattern, std::string_view text);

// An ICU regular expression (no flags) found anywhere in the text. A pattern
// that does not compile matches nothing.
bool matchesRegularExpression(std::string_view pattern, std::string_view text);

} // namespace IPCCore
