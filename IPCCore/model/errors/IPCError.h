#pragma once

// IPCError: every failure the IPC library raises.
//
// An error of the domain "IPCCore" whose code names one of twenty kinds
// (`IPCError::NoConnection`, `IPCError::RequestTimedOut`, ... in
// IPCErrorKinds.h). Everything it carries lives in the base error's user
// info, so the error crosses a connection in the foundation layer's closed
// typed form and comes back whole:
// - "IPCCore-error-type": the kind's JSON wrapped in `AnyCodable`, as bytes,
//   e.g. {"t":"IPCCore.IPCError.NoConnection","w":[{}]};
// - `NSLocalizedDescriptionKey`: the kind's message, followed by the
//   underlying errors' debug texts when a list of them was given;
// - "IPCCore-underlying-errors": only when a list was given (even an empty
//   one), the transferable form of each underlying error, in order.
// It keeps no typed copy of its kind: kinds are told apart by domain and code
// alone (`isIPCErrorWithType`), never by message or JSON.
//
// An IPCError is immutable and may be handed between threads freely. It is
// thrown by value and kept as a `platform::foundation::ErrorPointer`.
//
//     throw IPCError::requestTimedOut("SearchApplicationsRequest");
//     ...
//     } catch (...) {
//         auto error = platform::foundation::Error::current();
//         if (isIPCErrorWithType<IPCError::TaskCancelled>(*error)) ...
//     }

#include "IPCCore/model/errors/IPCErrorType.h"

#include "platform/foundation/Error.h"

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace IPCCore {

class IPCError final : public platform::foundation::Error {
public:
    static constexpr std::string_view typeName = "IPCCore.IPCError";
    static constexpr std::string_view kDomain = "IPCCore";
    static constexpr std::string_view kErrorTypeKey = "IPCCore-error-type";
    static constexpr std::string_view kUnderlyingErrorsKey = "IPCCore-underlying-errors";

    // Absent: no list was given. Present and empty is a different error: it
    // has an empty "IPCCore-underlying-errors" entry and a longer description.
    using UnderlyingErrors = std::optional<std::vector<platform::foundation::ErrorPointer>>;

    // The twenty kinds, defined in IPCErrorKinds.h, in the order of their codes.
    struct ConnectionTimedOut;
    struct RequestTimedOut;
    struct ProxyTypeMismatch;
    struct UnknownError;
    struct Cancelled;
    struct MissingRequestHandler;
    struct UnknownRequestType;
    struct UnregisteredStorage;
    struct FailToLookup;
    struct IncompatibleClient;
    struct UnregisteredRequestDomain;
    struct NoConnection;
    struct ConnectionRefused;
    struct FailToIdentifyCallerConnection;
    struct EventSendingErrorsOccurred;
    struct TypeMismatch;
    struct UnregisteredEventType;
    struct FailToDecodeRequestProgressData;
    struct FailToReportProgress;
    struct TaskCancelled;

    // The builder. Never fails: each underlying error is converted with
    // `makeTransferrableError`, and a kind that cannot be coded (its type is
    // not registered, or a field has no JSON form such as an infinite
    // time-out) still gives an error with its domain, code and message, only
    // without the "IPCCore-error-type" entry.
    template<IPCErrorType Kind>
    explicit IPCError(const Kind& kind, UnderlyingErrors underlyingErrors = std::nullopt)
        : IPCError(Kind::code, kind.errorMessage(), detail::encodeErrorKind(kind), std::move(underlyingErrors))
    {
    }

    // One factory per kind: the kind's fields in declaration order, then the
    // optional underlying errors.
    static IPCError connectionTimedOut(double timeout, UnderlyingErrors underlyingErrors = std::nullopt);
    static IPCError requestTimedOut(std::string requestDescription, UnderlyingErrors underlyingErrors = std::nullopt);
    static IPCError proxyTypeMismatch(UnderlyingErrors underlyingErrors = std::nullopt);
    static IPCError unknownError(UnderlyingErrors underlyingErrors = std::nullopt);
    static IPCError cancelled(std::string reason, UnderlyingErrors underlyingErrors = std::nullopt);
    static IPCError missingRequestHandler(std::string domain, UnderlyingErrors underlyingErrors = std::nullopt);
    static IPCError unknownRequestType(std::string type, UnderlyingErrors underlyingErrors = std::nullopt);
    static IPCError unregisteredStorage(std::string key, UnderlyingErrors underlyingErrors = std::nullopt);
    static IPCError failToLookup(std::string service, UnderlyingErrors underlyingErrors = std::nullopt);
    static IPCError incompatibleClient(std::string message, UnderlyingErrors underlyingErrors = std::nullopt);
    static IPCError unregisteredRequestDomain(std::string message, UnderlyingErrors underlyingErrors = std::nullopt);
    static IPCError noConnection(UnderlyingErrors underlyingErrors = std::nullopt);
    static IPCError connectionRefused(UnderlyingErrors underlyingErrors = std::nullopt);
    static IPCError failToIdentifyCallerConnection(UnderlyingErrors underlyingErrors = std::nullopt);
    static IPCError eventSendingErrorsOccurred(UnderlyingErrors underlyingErrors = std::nullopt);
    static IPCError typeMismatch(
        std::string expectedType, std::string actualType, UnderlyingErrors underlyingErrors = std::nullopt);
    static IPCError unregisteredEventType(std::string typeName, UnderlyingErrors underlyingErrors = std::nullopt);
    static IPCError failToDecodeRequestProgressData(
        std::string requestType, std::string progressType, UnderlyingErrors underlyingErrors = std::nullopt);
    static IPCError failToReportProgress(
        std::string request, std::string cause, UnderlyingErrors underlyingErrors = std::nullopt);
    static IPCError taskCancelled(UnderlyingErrors underlyingErrors = std::nullopt);

    // Rebuilds an error that crossed a connection from its coded code and
    // user info, exactly as they were sent; nothing is recomputed. This is
    // the decoding counterpart of the builder, not a way to make new errors.
    static IPCError decoded(std::int64_t code, platform::foundation::UserInfo userInfo);

    // The list under "IPCCore-underlying-errors"; empty when there is none.
    // The base error's own underlying-error keys are not consulted.
    std::vector<platform::foundation::ErrorPointer> underlyingErrors() const override;

private:
    IPCError(std::int64_t code, std::string message, std::optional<platform::foundation::Data> encodedKind,
        UnderlyingErrors underlyingErrors);
    IPCError(std::int64_t code, platform::foundation::UserInfo userInfo);
};

// True when the error has the domain "IPCCore" and the kind's code, whatever
// its class: an `IPCTransferrableError` that carries an IPCError's domain and
// code matches. This is the test every reader in the library uses. Any other
// exception is first bridged to its error form (`Error::from`).
template<IPCErrorType Kind>
bool isIPCErrorWithType(const platform::foundation::Error& error)
{
    return error.domain() == IPCError::kDomain && error.code() == Kind::code;
}

template<IPCErrorType Kind>
bool isIPCErrorWithType(const std::exception_ptr& exception)
{
    return exception && isIPCErrorWithType<Kind>(*platform::foundation::Error::from(exception));
}

// True only for an `IPCError` object with that code; an error of another
// class with the same domain and code does not match.
bool isIPCErrorWithCode(const platform::foundation::Error& error, std::int64_t code);
bool isIPCErrorWithCode(const std::exception_ptr& exception, std::int64_t code);

} // namespace IPCCore

#include "IPCCore/model/errors/IPCErrorKinds.h"
