#include "BrivelExtension/accessibility/AXErrorObject.h"

#include <cstdint>
#include <limits>

namespace BrivelExtension {

std::string description(AXError error)
{
    std::string_view name = "<Unknown>";
    switch (error) {
    case AXError::success:
        name = "Success";
        break;
    case AXError::failure:
        name = "Failure";
        break;
    case AXError::illegalArgument:
        name = "IllegalArgument";
        break;
    case AXError::invalidUIElement:
        name = "InvalidUIElement";
        break;
    case AXError::invalidUIElementObserver:
        name = "InvalidUIElementObserver";
        break;
    case AXError::cannotComplete:
        name = "CannotComplete";
        break;
    case AXError::attributeUnsupported:
        name = "AttributeUnsupported";
        break;
    case AXError::actionUnsupported:
        name = "ActionUnsupported";
        break;
    case AXError::notificationUnsupported:
        name = "NotificationUnsupported";
        break;
    case AXError::notImplemented:
        name = "NotImplemented";
        break;
    case AXError::notificationAlreadyRegistered:
        name = "NotificationAlreadyRegistered";
        break;
    case AXError::notificationNotRegistered:
        name = "NotificationNotRegistered";
        break;
    case AXError::apiDisabled:
        name = "APIDisabled";
        break;
    case AXError::noValue:
        name = "NoValue";
        break;
    case AXError::parameterizedAttributeUnsupported:
        name = "ParameterizedAttributeUnsupported";
        break;
    case AXError::notEnoughPrecision:
        name = "NotEnoughPrecision";
        break;
    }
    return "AXError." + std::string(name);
}

AXErrorObject::AXErrorObject(AXError error)
    : Error(std::string(kAXErrorDomain), platform::accessibility::code(error))
    , m_axError(error)
{
}

std::optional<AXError> axError(const platform::foundation::Error& error)
{
    if (error.domain() != kAXErrorDomain || error.code() < std::numeric_limits<std::int32_t>::min()
        || error.code() > std::numeric_limits<std::int32_t>::max())
        return std::nullopt;
    return static_cast<AXError>(static_cast<std::int32_t>(error.code()));
}

} // namespace BrivelExtension
