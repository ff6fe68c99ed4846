#pragma once

// XPCError: the transport's own failures, as foundation errors of the domain
// "platform.xpc".
//
// They reach callers through a connection's proxy error handler, through a
// dropped reply's reason, and as exceptions from `Listener::resume()`. Tell
// them apart by `code()`:
//
//     if (error.domain() == platform::xpc::kXPCErrorDomain
//         && error.code() == static_cast<std::int64_t>(XPCErrorCode::connectionInterrupted)) ...

#include "platform/foundation/Error.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace platform::xpc {

inline constexpr std::string_view kXPCErrorDomain = "platform.xpc";

enum class XPCErrorCode : std::int64_t {
    // The established connection broke: the peer went away or misbehaved.
    connectionInterrupted = 1,
    // The connection was invalidated, never connected, or was refused.
    connectionInvalid = 2,
    // No server is listening under the service name.
    serviceUnavailable = 3,
    // A live server already listens under the service name.
    serviceAlreadyListening = 4,
    // The socket directory is not a private directory of this user.
    unsafeSocketDirectory = 5,
    // The service name cannot name a socket.
    invalidServiceName = 6,
    // A message exceeds the frame limit; it was not sent.
    messageTooLarge = 7,
    // The peer sent a frame that breaks the protocol.
    protocolViolation = 8,
    // The receiving side has no exported object, or it does not answer the method.
    unknownMethod = 9,
    // The peer's policy refused the connection.
    peerRefused = 10,
    // A system call of the transport failed.
    systemError = 11,
    // The receiving side released its reply handle without answering.
    replyDropped = 12,
};

// A new error of the transport's domain with `description` as its localized
// description.
foundation::Error makeXPCError(XPCErrorCode code, std::string description);

// Whether `error` is the transport's error of that code.
bool isXPCError(const foundation::Error& error, XPCErrorCode code);

} // namespace platform::xpc
