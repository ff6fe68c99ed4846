/*
 * Builds timeout errors in the "IPCCore.Task.TimeoutError" domain with code 1. The optional text
 * is stored under NSLocalizedDescriptionKey in the error's user info, and errorDescription reads
 * it back from there. No other field holds it.
 */
#include "IPCCore/connection/concurrency/TimeoutError.h"

namespace IPCCore {

namespace {

platform::foundation::UserInfo userInfoFor(const std::optional<std::string>& description)
{
    platform::foundation::UserInfo userInfo;
    // With no text the user info stays empty, so the base error falls back to its own
    // domain-and-code description, as the nullopt case in the tests shows.
    if (description)
        userInfo.emplace(std::string(platform::foundation::NSLocalizedDescriptionKey), *description);
    return userInfo;
}

} // namespace

TimeoutError::TimeoutError()
    : TimeoutError(std::string(kDefaultDescription))
{
}

TimeoutError::TimeoutError(std::optional<std::string> errorDescription)
    : Error(std::string(kDomain), kCode, userInfoFor(errorDescription))
{
}

std::optional<std::string> TimeoutError::errorDescription() const
{
    auto entry = storedUserInfo().find(platform::foundation::NSLocalizedDescriptionKey);
    if (entry == storedUserInfo().end())
        return std::nullopt;
    // An entry under the key that is not a string is treated the same as a missing one.
    if (const auto* text = entry->second.getIf<std::string>())
        return *text;
    return std::nullopt;
}

} // namespace IPCCore
