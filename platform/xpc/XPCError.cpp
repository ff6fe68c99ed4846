/*
 * Creates transport errors and recognises them by domain plus numeric code.
 */
#include "platform/xpc/XPCError.h"

namespace platform::xpc {

foundation::Error makeXPCError(XPCErrorCode code, std::string description)
{
    // The enum value becomes the int64 code; the description goes under the localized-description
    // key.
    return foundation::Error(std::string(kXPCErrorDomain), static_cast<std::int64_t>(code),
        { { std::string(foundation::NSLocalizedDescriptionKey), std::move(description) } });
}

bool isXPCError(const foundation::Error& error, XPCErrorCode code)
{
    return error.domain() == kXPCErrorDomain && error.code() == static_cast<std::int64_t>(code);
}

} // namespace platform::xpc
