#pragma once

#include <string_view>

namespace platform::foundation::detail {

// Whether the text is an RFC 3986 URI reference, checked in one pass. Hosts
// in brackets (IP literals) are not judged here: the answer is then
// `unknown`, and the caller asks the full parser.
enum class URIReferenceCheck { valid, invalid, unknown };

URIReferenceCheck checkURIReference(std::string_view text);

} // namespace platform::foundation::detail
