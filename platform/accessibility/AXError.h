#pragma once

// AXError: the result code of every accessibility operation.
//
// An enumeration over the desktop's 32-bit signed codes. The named cases are
// the codes the accessibility API defines; any other 32-bit value may still
// arrive from a backend and is kept as it is, so callers compare with the
// named cases and treat the rest as unknown failures.
//
//     AXError result = observer->addNotification(application, "AXFocusedWindowChanged", context);
//     if (result != AXError::success && result != AXError::notificationAlreadyRegistered)
//         log(result);

#include <cstdint>

namespace platform::accessibility {

enum class AXError : std::int32_t {
    success = 0,
    failure = -25200,
    illegalArgument = -25201,
    invalidUIElement = -25202,
    invalidUIElementObserver = -25203,
    cannotComplete = -25204,
    attributeUnsupported = -25205,
    actionUnsupported = -25206,
    notificationUnsupported = -25207,
    notImplemented = -25208,
    notificationAlreadyRegistered = -25209,
    notificationNotRegistered = -25210,
    apiDisabled = -25211,
    noValue = -25212,
    parameterizedAttributeUnsupported = -25213,
    notEnoughPrecision = -25214,
};

constexpr std::int32_t code(AXError error) noexcept
{
    return static_cast<std::int32_t>(error);
}

} // namespace platform::accessibility
