/*
 * Builds IPCError values and reads them back. Each factory wraps its arguments in a kind record
 * and goes through the template builder. The builder takes the code and message from the kind,
 * encodes the kind with encodeErrorKind, and hands all of it, with the underlying errors, to the
 * private constructor. makeUserInfo then packs everything into the base error's user info. decoded
 * skips that path and keeps received user info as it is, underlyingErrors reads the stored list
 * back, and the isIPCErrorWithCode overloads match by class and code.
 */
#include "IPCCore/model/errors/IPCError.h"

#include "IPCCore/model/errors/IPCTransferrableError.h"

#include <cstdio>
#include <cstdlib>

namespace IPCCore {

using platform::foundation::Data;
using platform::foundation::Error;
using platform::foundation::ErrorPointer;
using platform::foundation::NSLocalizedDescriptionKey;
using platform::foundation::UserInfo;
using platform::foundation::UserInfoValue;

namespace {

// Fills at most three entries, and the description goes in last because the loop below lengthens
// message. Every element of a given list must be non-null: a null one prints to stderr and aborts
// the process rather than throwing.
UserInfo makeUserInfo(std::string message, std::optional<Data> encodedKind, IPCError::UnderlyingErrors underlyingErrors)
{
    UserInfo userInfo;
    // A kind that could not be coded arrives as nullopt, and then the type entry is left out
    // entirely.
    if (encodedKind)
        userInfo.emplace(IPCError::kErrorTypeKey, std::move(*encodedKind));
    if (underlyingErrors) {
        UserInfoValue::List transferrable;
        transferrable.reserve(underlyingErrors->size());
        // The description lists the errors as given, not their converted forms.
        std::string listText = "[";
        // Each error is used twice: its debug text goes into the description and its converted
        // form into the stored list, so both keep the same order. With two errors a and b the text
        // joins them as "a, b".
        for (std::size_t i = 0; i < underlyingErrors->size(); ++i) {
            const ErrorPointer& error = (*underlyingErrors)[i];
            if (!error) {
                std::fputs("IPCError: null underlying error\n", stderr);
                std::abort();
            }
            if (i)
                listText += ", ";
            listText += error->debugDescription();
            transferrable.emplace_back(makeTransferrableError(*error));
        }
        listText += "]";
        // An empty list still appends this suffix and stores an empty list, which is why an empty
        // list and no list give different errors.
        message += " underlyingErrors: [" + listText + "]";
        userInfo.emplace(IPCError::kUnderlyingErrorsKey, std::move(transferrable));
    }
    userInfo.emplace(NSLocalizedDescriptionKey, std::move(message));
    return userInfo;
}

} // namespace

std::optional<Data> detail::encodeErrorKind(const AnyCodable& erasedKind)
{
    try {
        // Only the foundation Error type is caught here; any other exception from the encoder
        // propagates out of the builder.
        return Coders::xpcEncoder().encode(erasedKind);
    } catch (const Error&) {
        // An unregistered kind or a field without a JSON form; nothing reads
        // the entry back, so the error goes without it rather than failing.
        return std::nullopt;
    }
}

IPCError::IPCError(
    std::int64_t code, std::string message, std::optional<Data> encodedKind, UnderlyingErrors underlyingErrors)
    : Error(std::string(kDomain), code, makeUserInfo(std::move(message), std::move(encodedKind), std::move(underlyingErrors)))
{
}

// Reached from decoded; it stores the user info without checking or adding any entry, so an error
// from a peer keeps exactly what was sent.
IPCError::IPCError(std::int64_t code, UserInfo userInfo)
    : Error(std::string(kDomain), code, std::move(userInfo))
{
}

IPCError IPCError::decoded(std::int64_t code, UserInfo userInfo) { return IPCError(code, std::move(userInfo)); }

std::vector<ErrorPointer> IPCError::underlyingErrors() const
{
    std::vector<ErrorPointer> errors;
    auto found = storedUserInfo().find(kUnderlyingErrorsKey);
    if (found == storedUserInfo().end())
        return errors;
    auto* list = found->second.getIf<UserInfoValue::List>();
    if (!list)
        return errors;
    // Only a list made entirely of errors counts; anything else (a peer's
    // malformed entry) reads as no underlying errors at all.
    errors.reserve(list->size());
    // For example, a stored list holding an error, then a string, then another error yields an
    // empty vector, not the two errors.
    for (const auto& element : *list) {
        auto* error = element.getIf<ErrorPointer>();
        if (!error)
            return {};
        errors.push_back(*error);
    }
    return errors;
}

// Each factory builds its kind record from its arguments and passes through the template builder;
// for example requestTimedOut("Ping") gets code 2 and the message "XPC request of type: \"Ping\"
// is timed out".
IPCError IPCError::connectionTimedOut(double timeout, UnderlyingErrors underlyingErrors)
{
    return IPCError(ConnectionTimedOut { timeout }, std::move(underlyingErrors));
}

IPCError IPCError::requestTimedOut(std::string requestDescription, UnderlyingErrors underlyingErrors)
{
    return IPCError(RequestTimedOut { std::move(requestDescription) }, std::move(underlyingErrors));
}

IPCError IPCError::proxyTypeMismatch(UnderlyingErrors underlyingErrors)
{
    return IPCError(ProxyTypeMismatch {}, std::move(underlyingErrors));
}

IPCError IPCError::unknownError(UnderlyingErrors underlyingErrors)
{
    return IPCError(UnknownError {}, std::move(underlyingErrors));
}

IPCError IPCError::cancelled(std::string reason, UnderlyingErrors underlyingErrors)
{
    return IPCError(Cancelled { std::move(reason) }, std::move(underlyingErrors));
}

IPCError IPCError::missingRequestHandler(std::string domain, UnderlyingErrors underlyingErrors)
{
    return IPCError(MissingRequestHandler { std::move(domain) }, std::move(underlyingErrors));
}

IPCError IPCError::unknownRequestType(std::string type, UnderlyingErrors underlyingErrors)
{
    return IPCError(UnknownRequestType { std::move(type) }, std::move(underlyingErrors));
}

IPCError IPCError::unregisteredStorage(std::string key, UnderlyingErrors underlyingErrors)
{
    return IPCError(UnregisteredStorage { std::move(key) }, std::move(underlyingErrors));
}

IPCError IPCError::failToLookup(std::string service, UnderlyingErrors underlyingErrors)
{
    return IPCError(FailToLookup { std::move(service) }, std::move(underlyingErrors));
}

IPCError IPCError::incompatibleClient(std::string message, UnderlyingErrors underlyingErrors)
{
    return IPCError(IncompatibleClient { std::move(message) }, std::move(underlyingErrors));
}

IPCError IPCError::unregisteredRequestDomain(std::string message, UnderlyingErrors underlyingErrors)
{
    return IPCError(UnregisteredRequestDomain { std::move(message) }, std::move(underlyingErrors));
}

IPCError IPCError::noConnection(UnderlyingErrors underlyingErrors)
{
    return IPCError(NoConnection {}, std::move(underlyingErrors));
}

IPCError IPCError::connectionRefused(UnderlyingErrors underlyingErrors)
{
    return IPCError(ConnectionRefused {}, std::move(underlyingErrors));
}

IPCError IPCError::failToIdentifyCallerConnection(UnderlyingErrors underlyingErrors)
{
    return IPCError(FailToIdentifyCallerConnection {}, std::move(underlyingErrors));
}

IPCError IPCError::eventSendingErrorsOccurred(UnderlyingErrors underlyingErrors)
{
    return IPCError(EventSendingErrorsOccurred {}, std::move(underlyingErrors));
}

// Arguments land in the record's fields in order, so swapping expectedType and actualType swaps
// them in both the message and the JSON.
IPCError IPCError::typeMismatch(std::string expectedType, std::string actualType, UnderlyingErrors underlyingErrors)
{
    return IPCError(TypeMismatch { std::move(expectedType), std::move(actualType) }, std::move(underlyingErrors));
}

IPCError IPCError::unregisteredEventType(std::string typeName, UnderlyingErrors underlyingErrors)
{
    return IPCError(UnregisteredEventType { std::move(typeName) }, std::move(underlyingErrors));
}

// The parameters come request first, though the message names the progress type first.
IPCError IPCError::failToDecodeRequestProgressData(
    std::string requestType, std::string progressType, UnderlyingErrors underlyingErrors)
{
    return IPCError(FailToDecodeRequestProgressData { std::move(requestType), std::move(progressType) },
        std::move(underlyingErrors));
}

IPCError IPCError::failToReportProgress(std::string request, std::string cause, UnderlyingErrors underlyingErrors)
{
    return IPCError(FailToReportProgress { std::move(request), std::move(cause) }, std::move(underlyingErrors));
}

IPCError IPCError::taskCancelled(UnderlyingErrors underlyingErrors)
{
    return IPCError(TaskCancelled {}, std::move(underlyingErrors));
}

bool isIPCErrorWithCode(const Error& error, std::int64_t code)
{
    // The cast is tested before the code, and the domain is never compared: the class alone stands
    // in for the domain check.
    return dynamic_cast<const IPCError*>(&error) && error.code() == code;
}

bool isIPCErrorWithCode(const std::exception_ptr& exception, std::int64_t code)
{
    // A null exception_ptr returns false without calling Error::from.
    return exception && isIPCErrorWithCode(*Error::from(exception), code);
}

} // namespace IPCCore
