#pragma once

// The twenty kinds of `IPCError`, one small record each.
//
// A kind has a fixed `code` (1-20), the fields its message is built from,
// `errorMessage()`, its wire name "IPCCore.IPCError.<Kind>" and JSON coding
// with the field names as keys. An `IPCError` is always built from one kind
// value; raise kinds through the factories of `IPCError` and recognise them
// with `isIPCErrorWithType<IPCError::Kind>`.
//
// JSON: a kind with fields is an object with one member per field, written
// in field order; decoding needs every field with its JSON type and ignores
// other members. A kind without fields writes {} and decodes from any JSON
// value, reading nothing.
//
//     IPCError::FailToLookup kind{"IPCClient"};
//     kind.errorMessage(); // "Fail to lookup IPCClient"
//     throw IPCError(kind);

#include "IPCCore/model/values/AnyCodable.h"
#include "IPCCore/model/errors/IPCError.h"

#include "platform/foundation/JSONCoding.h"
#include "platform/foundation/TypeName.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>

namespace IPCCore::detail {

// A kind without fields writes {} and reads nothing: any JSON value in its
// place yields the kind.
template<typename Kind>
struct FieldlessErrorKindCoding {
    static void encode(platform::foundation::JSONWriter& writer, const Kind&)
    {
        writer.beginObject();
        writer.endObject();
    }
    static Kind decode(const platform::foundation::JSONReader&) { return Kind {}; }
};

} // namespace IPCCore::detail

// Wire names, "IPCCore.IPCError.<Kind>", declared ahead of the records (not
// as members: `UnregisteredEventType` has a field named `typeName`) so that
// they exist before anything in the records names the type.
#define IPCCORE_ERROR_KIND(Kind)                                                                               \
    template<>                                                                                                \
    struct platform::foundation::TypeName<IPCCore::IPCError::Kind> {                                          \
        static std::string qualified() { return "IPCCore.IPCError." #Kind; }                                  \
    };
#define IPCCORE_FIELDLESS_ERROR_KIND(Kind)                                                                     \
    IPCCORE_ERROR_KIND(Kind)                                                                                  \
    template<>                                                                                                \
    struct platform::foundation::JSONCoding<IPCCore::IPCError::Kind>                                          \
        : IPCCore::detail::FieldlessErrorKindCoding<IPCCore::IPCError::Kind> { };

IPCCORE_ERROR_KIND(ConnectionTimedOut)
IPCCORE_ERROR_KIND(RequestTimedOut)
IPCCORE_FIELDLESS_ERROR_KIND(ProxyTypeMismatch)
IPCCORE_FIELDLESS_ERROR_KIND(UnknownError)
IPCCORE_ERROR_KIND(Cancelled)
IPCCORE_ERROR_KIND(MissingRequestHandler)
IPCCORE_ERROR_KIND(UnknownRequestType)
IPCCORE_ERROR_KIND(UnregisteredStorage)
IPCCORE_ERROR_KIND(FailToLookup)
IPCCORE_ERROR_KIND(IncompatibleClient)
IPCCORE_ERROR_KIND(UnregisteredRequestDomain)
IPCCORE_FIELDLESS_ERROR_KIND(NoConnection)
IPCCORE_FIELDLESS_ERROR_KIND(ConnectionRefused)
IPCCORE_FIELDLESS_ERROR_KIND(FailToIdentifyCallerConnection)
IPCCORE_FIELDLESS_ERROR_KIND(EventSendingErrorsOccurred)
IPCCORE_ERROR_KIND(TypeMismatch)
IPCCORE_ERROR_KIND(UnregisteredEventType)
IPCCORE_ERROR_KIND(FailToDecodeRequestProgressData)
IPCCORE_ERROR_KIND(FailToReportProgress)
IPCCORE_FIELDLESS_ERROR_KIND(TaskCancelled)

#undef IPCCORE_FIELDLESS_ERROR_KIND
#undef IPCCORE_ERROR_KIND

namespace IPCCore {

struct IPCError::ConnectionTimedOut {
    static constexpr std::int64_t code = 1;
    // Seconds; the message prints it as the platform prints a double ("60.0").
    double timeout = 0;
    std::string errorMessage() const;
    static constexpr auto codingFields = std::tuple {
        platform::foundation::codingField("timeout", &ConnectionTimedOut::timeout),
    };
    IPCCORE_ANY_CODABLE_SUPPORT(ConnectionTimedOut)
};

struct IPCError::RequestTimedOut {
    static constexpr std::int64_t code = 2;
    std::string requestDescription;
    std::string errorMessage() const;
    static constexpr auto codingFields = std::tuple {
        platform::foundation::codingField("requestDescription", &RequestTimedOut::requestDescription),
    };
    IPCCORE_ANY_CODABLE_SUPPORT(RequestTimedOut)
};

struct IPCError::ProxyTypeMismatch {
    static constexpr std::int64_t code = 3;
    std::string errorMessage() const;
    IPCCORE_ANY_CODABLE_SUPPORT(ProxyTypeMismatch)
};

struct IPCError::UnknownError {
    static constexpr std::int64_t code = 4;
    std::string errorMessage() const;
    IPCCORE_ANY_CODABLE_SUPPORT(UnknownError)
};

struct IPCError::Cancelled {
    static constexpr std::int64_t code = 5;
    std::string reason;
    std::string errorMessage() const;
    static constexpr auto codingFields = std::tuple {
        platform::foundation::codingField("reason", &Cancelled::reason),
    };
    IPCCORE_ANY_CODABLE_SUPPORT(Cancelled)
};

struct IPCError::MissingRequestHandler {
    static constexpr std::int64_t code = 6;
    std::string domain;
    std::string errorMessage() const;
    static constexpr auto codingFields = std::tuple {
        platform::foundation::codingField("domain", &MissingRequestHandler::domain),
    };
    IPCCORE_ANY_CODABLE_SUPPORT(MissingRequestHandler)
};

struct IPCError::UnknownRequestType {
    static constexpr std::int64_t code = 7;
    std::string type;
    std::string errorMessage() const;
    static constexpr auto codingFields = std::tuple {
        platform::foundation::codingField("type", &UnknownRequestType::type),
    };
    IPCCORE_ANY_CODABLE_SUPPORT(UnknownRequestType)
};

struct IPCError::UnregisteredStorage {
    static constexpr std::int64_t code = 8;
    std::string key;
    std::string errorMessage() const;
    static constexpr auto codingFields = std::tuple {
        platform::foundation::codingField("key", &UnregisteredStorage::key),
    };
    IPCCORE_ANY_CODABLE_SUPPORT(UnregisteredStorage)
};

struct IPCError::FailToLookup {
    static constexpr std::int64_t code = 9;
    std::string service;
    std::string errorMessage() const;
    static constexpr auto codingFields = std::tuple {
        platform::foundation::codingField("service", &FailToLookup::service),
    };
    IPCCORE_ANY_CODABLE_SUPPORT(FailToLookup)
};

struct IPCError::IncompatibleClient {
    static constexpr std::int64_t code = 10;
    // Only the end of the full message, "Incompatible client: " + message.
    std::string message;
    std::string errorMessage() const;
    static constexpr auto codingFields = std::tuple {
        platform::foundation::codingField("message", &IncompatibleClient::message),
    };
    IPCCORE_ANY_CODABLE_SUPPORT(IncompatibleClient)
};

struct IPCError::UnregisteredRequestDomain {
    static constexpr std::int64_t code = 11;
    // Only the end of the full message, "Unregistered request domain. " + message.
    std::string message;
    std::string errorMessage() const;
    static constexpr auto codingFields = std::tuple {
        platform::foundation::codingField("message", &UnregisteredRequestDomain::message),
    };
    IPCCORE_ANY_CODABLE_SUPPORT(UnregisteredRequestDomain)
};

struct IPCError::NoConnection {
    static constexpr std::int64_t code = 12;
    std::string errorMessage() const;
    IPCCORE_ANY_CODABLE_SUPPORT(NoConnection)
};

struct IPCError::ConnectionRefused {
    static constexpr std::int64_t code = 13;
    std::string errorMessage() const;
    IPCCORE_ANY_CODABLE_SUPPORT(ConnectionRefused)
};

struct IPCError::FailToIdentifyCallerConnection {
    static constexpr std::int64_t code = 14;
    std::string errorMessage() const;
    IPCCORE_ANY_CODABLE_SUPPORT(FailToIdentifyCallerConnection)
};

struct IPCError::EventSendingErrorsOccurred {
    static constexpr std::int64_t code = 15;
    std::string errorMessage() const;
    IPCCORE_ANY_CODABLE_SUPPORT(EventSendingErrorsOccurred)
};

struct IPCError::TypeMismatch {
    static constexpr std::int64_t code = 16;
    std::string expectedType;
    std::string actualType;
    std::string errorMessage() const;
    static constexpr auto codingFields = std::tuple {
        platform::foundation::codingField("expectedType", &TypeMismatch::expectedType),
        platform::foundation::codingField("actualType", &TypeMismatch::actualType),
    };
    IPCCORE_ANY_CODABLE_SUPPORT(TypeMismatch)
};

struct IPCError::UnregisteredEventType {
    static constexpr std::int64_t code = 17;
    std::string typeName;
    std::string errorMessage() const;
    static constexpr auto codingFields = std::tuple {
        platform::foundation::codingField("typeName", &UnregisteredEventType::typeName),
    };
    IPCCORE_ANY_CODABLE_SUPPORT(UnregisteredEventType)
};

struct IPCError::FailToDecodeRequestProgressData {
    static constexpr std::int64_t code = 18;
    std::string requestType;
    std::string progressType;
    // Names the progress type before the request type.
    std::string errorMessage() const;
    static constexpr auto codingFields = std::tuple {
        platform::foundation::codingField("requestType", &FailToDecodeRequestProgressData::requestType),
        platform::foundation::codingField("progressType", &FailToDecodeRequestProgressData::progressType),
    };
    IPCCORE_ANY_CODABLE_SUPPORT(FailToDecodeRequestProgressData)
};

struct IPCError::FailToReportProgress {
    static constexpr std::int64_t code = 19;
    std::string request;
    std::string cause;
    std::string errorMessage() const;
    static constexpr auto codingFields = std::tuple {
        platform::foundation::codingField("request", &FailToReportProgress::request),
        platform::foundation::codingField("cause", &FailToReportProgress::cause),
    };
    IPCCORE_ANY_CODABLE_SUPPORT(FailToReportProgress)
};

struct IPCError::TaskCancelled {
    static constexpr std::int64_t code = 20;
    std::string errorMessage() const;
    IPCCORE_ANY_CODABLE_SUPPORT(TaskCancelled)
};

} // namespace IPCCore

