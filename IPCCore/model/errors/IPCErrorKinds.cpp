/*
 * Gives each of the twenty kinds its message text. The IPCError builder stores this text as the
 * error's localized description and appends any underlying errors' texts after it. Messages are
 * built only from the kind's own fields, so a decoded kind yields the same text as the one that
 * was sent.
 */
#include "IPCCore/model/errors/IPCErrorKinds.h"

#include "platform/foundation/DoubleDescription.h"

namespace IPCCore {

// Messages are plain concatenations; quotes, capitals and missing blanks are
// part of the texts peers already read, so they stay as they are.

std::string IPCError::ConnectionTimedOut::errorMessage() const
{
    // doubleDescription formats the seconds, so a timeout of 60 reads "Server connection is timed
    // out after 60.0s of waiting".
    return "Server connection is timed out after " + platform::foundation::doubleDescription(timeout)
        + "s of waiting";
}

std::string IPCError::RequestTimedOut::errorMessage() const
{
    return "XPC request of type: \"" + requestDescription + "\" is timed out";
}

std::string IPCError::ProxyTypeMismatch::errorMessage() const { return "internal inconsistency, proxy type mismatched"; }

std::string IPCError::UnknownError::errorMessage() const { return "unknown error occurred"; }

// TaskCancelled's text below is a prefix of this one, so a reader must tell the two apart by code
// (5 versus 20), not by message.
std::string IPCError::Cancelled::errorMessage() const { return "Operation cancelled, reason: " + reason; }

std::string IPCError::MissingRequestHandler::errorMessage() const
{
    return "Fail to lookup request handler for domain: \"" + domain + "\"";
}

std::string IPCError::UnknownRequestType::errorMessage() const
{
    return "Internal inconsistency, unknown request type: \"" + type + "\"";
}

std::string IPCError::UnregisteredStorage::errorMessage() const
{
    return "Storage lookup failure, storage with key \"" + key + "\" is not registered on server";
}

// Puts no quotes around the service, unlike the lookup message of MissingRequestHandler.
std::string IPCError::FailToLookup::errorMessage() const { return "Fail to lookup " + service; }

std::string IPCError::IncompatibleClient::errorMessage() const { return "Incompatible client: " + message; }

std::string IPCError::UnregisteredRequestDomain::errorMessage() const { return "Unregistered request domain. " + message; }

std::string IPCError::NoConnection::errorMessage() const { return "No connection at this point."; }

std::string IPCError::ConnectionRefused::errorMessage() const { return "Connection refused."; }

std::string IPCError::FailToIdentifyCallerConnection::errorMessage() const
{
    return "Failed to identify connection that called request.";
}

std::string IPCError::EventSendingErrorsOccurred::errorMessage() const { return "An errors occurred while sending event."; }

std::string IPCError::TypeMismatch::errorMessage() const
{
    return "Unexpected type. Expected: " + expectedType + ", actual: " + actualType;
}

std::string IPCError::UnregisteredEventType::errorMessage() const
{
    // With typeName "Foo" this reads: Event handling failure, event with type"Foo" is not
    // registered.
    return "Event handling failure, event with type\"" + typeName + "\" is not registered.";
}

std::string IPCError::FailToDecodeRequestProgressData::errorMessage() const
{
    return "Failed to decode progress data of type: " + progressType + " for request: " + requestType;
}

std::string IPCError::FailToReportProgress::errorMessage() const
{
    // With request "Upload" and cause "disconnected" the text is "Failed to report progress of:
    // Upload because disconnected".
    return "Failed to report progress of: " + request + " because " + cause;
}

std::string IPCError::TaskCancelled::errorMessage() const { return "Operation cancelled"; }

} // namespace IPCCore
