/*
 * Trims version texts and reads the build's version macro into an optional text.
 */
#include "frameworks/BrivelInterface/BundleVersions.h"

#include <string_view>

namespace BrivelInterface {

std::optional<std::string> qvxSemanticVersionString()
{
#ifdef BRIVEL_SEMANTIC_VERSION
    // The macro must expand to something a std::string can be built from.
    return presentVersion(std::string(BRIVEL_SEMANTIC_VERSION));
#else
    return std::nullopt;
#endif
}

std::optional<std::string> presentVersion(std::optional<std::string> version)
{
    if (!version)
        return std::nullopt;
    // With these blanks, " 1.0.0\n" becomes "1.0.0" and " \t" becomes absent.
    constexpr std::string_view kBlanks = " \t\r\n\v\f";
    auto first = version->find_first_not_of(kBlanks);
    if (first == std::string::npos)
        return std::nullopt;
    auto last = version->find_last_not_of(kBlanks);
    return version->substr(first, last - first + 1);
}

} // namespace BrivelInterface
