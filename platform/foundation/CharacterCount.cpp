#include "platform/foundation/CharacterCount.h"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <memory>

namespace platform::foundation {

namespace {

// Made once per thread: making one costs more than counting a query with it.
icu::BreakIterator* characterIterator()
{
    thread_local std::unique_ptr<icu::BreakIterator> iterator = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> made(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        return U_FAILURE(status) ? nullptr : std::move(made);
    }();
    return iterator.get();
}

} // namespace

std::size_t characterCount(std::string_view text)
{
    // In ASCII every character is a cluster of its own, except that CR LF
    // is one; most queries are ASCII and need no iterator.
    if (std::all_of(text.begin(), text.end(), [](char byte) { return static_cast<unsigned char>(byte) < 0x80; })) {
        std::size_t count = text.size();
        for (std::size_t index = 1; index < text.size(); ++index)
            count -= text[index - 1] == '\r' && text[index] == '\n';
        return count;
    }
    const auto unicode = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), text.size()));
    auto* characters = characterIterator();
    if (!characters)
        return static_cast<std::size_t>(unicode.countChar32());
    characters->setText(unicode);
    std::size_t count = 0;
    for (auto boundary = characters->next(); boundary != icu::BreakIterator::DONE; boundary = characters->next())
        ++count;
    return count;
}

} // namespace platform::foundation
