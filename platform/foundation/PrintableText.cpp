#include "platform/foundation/PrintableText.h"

namespace platform::foundation {

std::string printableOnOneLine(std::string text)
{
    for (char& c : text) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            c = '?';
    }
    return text;
}

} // namespace platform::foundation
