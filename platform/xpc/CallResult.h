#pragma once

// CallResult: what the caller of a remote method gets back, exactly once.
//
// Either the peer's reply (its data, its error, both or neither, as the peer
// sent them) or the news that no reply can come any more: the connection was
// interrupted or invalidated before the answer, the message could not be
// sent, or the receiver released its reply handle without answering.
//
//     proxy.call("ping", bytes, [](CallResult result) {
//         if (auto* reply = std::get_if<Reply>(&result)) use(reply->data);
//         else retryLater(std::get<DroppedReply>(result).reason);
//     });

#include "platform/foundation/Data.h"
#include "platform/foundation/Error.h"

#include <functional>
#include <optional>
#include <variant>

namespace platform::xpc {

struct Reply {
    std::optional<foundation::Data> data;
    foundation::ErrorPointer error;
};

struct DroppedReply {
    // Why the reply cannot come: a transport error (XPCError.h), never null.
    foundation::ErrorPointer reason;
};

using CallResult = std::variant<Reply, DroppedReply>;

// Runs once per call, on the connection's strand.
using ReplyHandler = std::function<void(CallResult)>;

// A proxy's error handler: runs on the connection's strand for every call of
// that proxy that fails for the connection's sake, before the call's dropped
// reply is delivered; and at once, on the asking thread, when a proxy is asked
// of a connection that can no longer carry calls.
using ProxyErrorHandler = std::function<void(const foundation::Error&)>;

} // namespace platform::xpc
