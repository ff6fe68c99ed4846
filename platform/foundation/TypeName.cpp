#include "platform/foundation/TypeName.h"

namespace platform::foundation {

std::string unqualifiedTypeName(std::string_view qualifiedName)
{
    auto dot = qualifiedName.find('.');
    if (dot == std::string_view::npos)
        return std::string(qualifiedName);
    return std::string(qualifiedName.substr(dot + 1));
}

std::string shortTypeName(std::string_view qualifiedName)
{
    auto open = qualifiedName.find('<');
    std::string_view path = qualifiedName.substr(0, open);
    auto lastDot = path.rfind('.');
    std::string name(lastDot == std::string_view::npos ? path : path.substr(lastDot + 1));
    if (open == std::string_view::npos)
        return name;

    // Arguments are separated by ", " at the top nesting level only.
    auto close = qualifiedName.rfind('>');
    if (close == std::string_view::npos || close < open)
        return std::string(qualifiedName);
    std::string_view arguments = qualifiedName.substr(open + 1, close - open - 1);
    name += '<';
    int depth = 0;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= arguments.size(); ++i) {
        bool atEnd = i == arguments.size();
        if (!atEnd && arguments[i] == '<')
            ++depth;
        else if (!atEnd && arguments[i] == '>')
            --depth;
        if (atEnd || (depth == 0 && arguments[i] == ',')) {
            std::string_view argument = arguments.substr(start, i - start);
            while (!argument.empty() && argument.front() == ' ')
                argument.remove_prefix(1);
            if (start != 0)
                name += ", ";
            name += shortTypeName(argument);
            start = i + 1;
        }
    }
    name += '>';
    return name;
}

} // namespace platform::foundation
