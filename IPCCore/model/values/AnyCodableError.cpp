/*
 * Builds an AnyCodableError from its case. Decoding maps to code 1 and the encode case to 2. The
 * localized description names the direction and the type that was looked up.
 */
#include "IPCCore/model/values/AnyCodableError.h"

namespace IPCCore {

namespace {

platform::foundation::UserInfo errorUserInfo(const AnyCodableError::ErrorType& type)
{
    const char* direction
        = type.kind == AnyCodableError::ErrorType::Case::unregisteredTypeDecode ? "decode" : "encode";
    return { { std::string(platform::foundation::NSLocalizedDescriptionKey),
        "AnyCodable attempted to " + std::string(direction) + " unregistered type: " + type.typeName } };
}

std::int64_t errorCode(const AnyCodableError::ErrorType& type)
{
    return type.kind == AnyCodableError::ErrorType::Case::unregisteredTypeDecode ? 1 : 2;
}

} // namespace

AnyCodableError::AnyCodableError(const ErrorType& type)
    : Error(std::string(kDomain), errorCode(type), errorUserInfo(type))
{
}

} // namespace IPCCore
