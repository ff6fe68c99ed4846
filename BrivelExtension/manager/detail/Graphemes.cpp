#include "BrivelExtension/manager/detail/Graphemes.h"

#include "platform/foundation/CharacterCount.h"

namespace BrivelExtension::detail {

std::size_t userPerceivedCharacterCount(std::string_view text)
{
    return platform::foundation::characterCount(text);
}

} // namespace BrivelExtension::detail
