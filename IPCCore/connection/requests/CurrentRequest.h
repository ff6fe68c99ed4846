#pragma once

// The task-local values through which code serving a request sees it.
//
// A server binds all four around every request it performs. Inside a
// domain's `perform`, in everything it awaits and in every task spawned from
// it (not detached), they hold:
// - currentServer: the server performing the request;
// - currentRequestPayload: the envelope being performed;
// - currentRequestProgress: the request's progress object (1000 units),
//   which the client mirrors;
// - currentCallerConnection: the calling client's connection, or none when
//   the request did not arrive over a connection.
// Outside a served request all four are absent. Only the server binds them;
// domains read them.
//
//     if (auto progress = currentRequestProgress.get()) progress->setCompletedUnitCount(500);

#include "IPCCore/model/ThreadSafeNSXPCConnection.h"

#include "platform/concurrency/TaskLocal.h"
#include "platform/xpc/Connection.h"

#include <memory>
#include <optional>

namespace platform::progress {
class Progress;
}

namespace IPCCore {

class IPCServer;
struct RequestPayload;

using CallerConnection = ThreadSafeNSXPCConnection<platform::xpc::Connection>;

inline const platform::concurrency::TaskLocal<std::shared_ptr<IPCServer>> currentServer { nullptr };
inline const platform::concurrency::TaskLocal<std::shared_ptr<const RequestPayload>> currentRequestPayload {
    nullptr
};
inline const platform::concurrency::TaskLocal<std::shared_ptr<platform::progress::Progress>>
    currentRequestProgress { nullptr };
inline const platform::concurrency::TaskLocal<std::optional<CallerConnection>> currentCallerConnection {
    std::nullopt
};

} // namespace IPCCore
