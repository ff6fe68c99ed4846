/*
 * Counts user-perceived characters in UTF-8 text with ICU's root-locale character break iterator;
 * when no iterator can be made it counts code points instead.
 */
#include "BrivelExtension/detail/Graphemes.h"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <memory>

namespace BrivelExtension::detail {

std::size_t userPerceivedCharacterCount(std::string_view text)
{
    const auto unicode = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), text.size()));
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> characters(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status) || !characters)
        return static_cast<std::size_t>(unicode.countChar32());
    characters->setText(unicode);
    std::size_t count = 0;
    // next() skips the boundary at offset 0, so each boundary it returns closes one character;
    // empty text returns DONE at once and the count stays 0.
    for (auto boundary = characters->next(); boundary != icu::BreakIterator::DONE; boundary = characters->next())
        ++count;
    return count;
}

} // namespace BrivelExtension::detail
