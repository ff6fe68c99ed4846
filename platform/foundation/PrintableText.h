#pragma once

// printableOnOneLine: text from outside (a path, a display's name) made fit
// for one line of a message, each control character shown as '?', so that
// none can break the line or forge another.
//
//     "display " + printableOnOneLine(name)

#include <string>

namespace platform::foundation {

std::string printableOnOneLine(std::string text);

} // namespace platform::foundation
