#pragma once

// AnyCodableError: coding an `AnyCodable` whose type name is not in the type
// registry.
//
// Domain "IPCCore.AnyCodable"; code 1 when decoding, 2 when encoding; the
// description names the type that was looked up:
//
//     throw AnyCodableError(AnyCodableError::ErrorType::unregisteredTypeDecode("Swift.Int"));
//     // "AnyCodable attempted to decode unregistered type: Swift.Int"
//
// It travels to a peer like any other error: domain, code and description.

#include "platform/foundation/Error.h"

#include <string>
#include <string_view>

namespace IPCCore {

class AnyCodableError : public platform::foundation::Error {
public:
    static constexpr std::string_view typeName = "IPCCore.AnyCodableError";
    static constexpr std::string_view kDomain = "IPCCore.AnyCodable";

    struct ErrorType {
        enum class Case { unregisteredTypeDecode, unregisteredTypeEncode };

        static ErrorType unregisteredTypeDecode(std::string name)
        {
            return { Case::unregisteredTypeDecode, std::move(name) };
        }
        static ErrorType unregisteredTypeEncode(std::string name)
        {
            return { Case::unregisteredTypeEncode, std::move(name) };
        }

        Case kind;
        // The type name that was looked up.
        std::string typeName;
    };

    explicit AnyCodableError(const ErrorType&);
};

} // namespace IPCCore
