#include "IPCCore/model/values/UnicodeText.h"

#include <unicode/brkiter.h>
#include <unicode/normalizer2.h>
#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace IPCCore {

namespace {

bool isASCII(std::string_view text)
{
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

const icu::Normalizer2& nfc()
{
    static const icu::Normalizer2* const normalizer = [] {
        UErrorCode status = U_ZERO_ERROR;
        const icu::Normalizer2* instance = icu::Normalizer2::getNFCInstance(status);
        // The NFC data is compiled into ICU's common library; without it no
        // string of the model could be compared, so there is nothing to fall back to.
        if (U_FAILURE(status) || !instance)
            std::abort();
        return instance;
    }();
    return *normalizer;
}

icu::UnicodeString composed(const icu::UnicodeString& text)
{
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeString result = nfc().normalize(text, status);
    return U_SUCCESS(status) ? result : text;
}

// The text's user-perceived characters, each in its composed form, so that
// two characters are equal exactly when they are canonically equivalent.
std::vector<std::string> composedCharacters(std::string_view text)
{
    std::vector<std::string> characters;
    if (text.empty())
        return characters;
    if (isASCII(text)) {
        // Every ASCII character is its own cluster except CR LF, which is one.
        characters.reserve(text.size());
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
                characters.emplace_back("\r\n");
                ++i;
            } else {
                characters.emplace_back(1, text[i]);
            }
        }
        return characters;
    }

    icu::UnicodeString unicode
        = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> breaks(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status) || !breaks) {
        // Without break rules, fall back to code points; still never fails.
        for (int32_t i = 0; i < unicode.length(); i = unicode.moveIndex32(i, 1)) {
            std::string character;
            icu::UnicodeString(unicode, i, unicode.moveIndex32(i, 1) - i).toUTF8String(character);
            characters.push_back(std::move(character));
        }
        return characters;
    }
    breaks->setText(unicode);
    int32_t start = breaks->first();
    for (int32_t end = breaks->next(); end != icu::BreakIterator::DONE; start = end, end = breaks->next()) {
        std::string character;
        composed(icu::UnicodeString(unicode, start, end - start)).toUTF8String(character);
        characters.push_back(std::move(character));
    }
    return characters;
}

} // namespace

std::string canonicalComposition(std::string_view text)
{
    if (isASCII(text))
        return std::string(text);
    std::string result;
    composed(icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size()))))
        .toUTF8String(result);
    return result;
}

bool canonicallyEqual(std::string_view left, std::string_view right)
{
    if (left == right)
        return true;
    // Two different ASCII texts cannot be equivalent; one ASCII text can be
    // equivalent to a non-ASCII one (a KELVIN SIGN composes to K).
    if (isASCII(left) && isASCII(right))
        return false;
    return canonicalComposition(left) == canonicalComposition(right);
}

std::strong_ordering canonicalOrder(std::string_view left, std::string_view right)
{
    // UTF-8 byte order is scalar order.
    if (isASCII(left) && isASCII(right))
        return left <=> right;
    std::string composedLeft = canonicalComposition(left);
    std::string composedRight = canonicalComposition(right);
    return std::string_view(composedLeft) <=> std::string_view(composedRight);
}

std::size_t canonicalHash(std::string_view text)
{
    if (isASCII(text))
        return std::hash<std::string_view>()(text);
    return std::hash<std::string>()(canonicalComposition(text));
}

bool matchesWildcardPattern(std::string_view patternText, std::string_view textText)
{
    const std::vector<std::string> pattern = composedCharacters(patternText);
    const std::vector<std::string> text = composedCharacters(textText);
    const auto isStar = [&](std::size_t position) { return pattern[position] == "*"; };

    // A pattern of stars alone matches every text. The one-pass matcher below
    // would first spend such a star on a literal `*` in the text and then have
    // no wildcard left ("*" against "*a").
    if (!pattern.empty()
        && std::all_of(pattern.begin(), pattern.end(), [](const std::string& c) { return c == "*"; }))
        return true;

    std::size_t p = 0;
    std::size_t s = 0;
    std::optional<std::size_t> star;
    std::size_t mark = 0;
    while (s < text.size()) {
        if (p < pattern.size() && (pattern[p] == "?" || pattern[p] == text[s])) {
            ++p;
            ++s;
        } else if (p < pattern.size() && isStar(p)) {
            star = p;
            mark = s;
            ++p;
        } else if (!star) {
            return false;
        } else {
            ++mark;
            s = mark;
            p = *star + 1;
        }
    }
    while (p < pattern.size() && isStar(p))
        ++p;
    return p == pattern.size();
}

bool matchesRegularExpression(std::string_view patternText, std::string_view text)
{
    UErrorCode status = U_ZERO_ERROR;
    UParseError parseError;
    const icu::UnicodeString pattern = icu::UnicodeString::fromUTF8(
        icu::StringPiece(patternText.data(), static_cast<int32_t>(patternText.size())));
    std::unique_ptr<icu::RegexPattern> compiled(icu::RegexPattern::compile(pattern, 0, parseError, status));
    if (U_FAILURE(status) || !compiled)
        return false;
    // The matcher reads the subject in place; it has to outlive the search.
    const icu::UnicodeString subject
        = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    std::unique_ptr<icu::RegexMatcher> matcher(compiled->matcher(subject, status));
    if (U_FAILURE(status) || !matcher)
        return false;
    const bool found = matcher->find(status);
    return U_SUCCESS(status) && found;
}

} // namespace IPCCore
