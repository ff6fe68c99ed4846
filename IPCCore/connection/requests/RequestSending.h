#pragma once

// The core send: one request through a server proxy, with its progress
// linked on both ends, and its reply decoded.
//
// `perform(proxy, request, priority, progressIdentifier)` builds the request
// envelope, calls `perform:completion:` on the proxy and waits for the reply.
// It has no time-out of its own unless given one (below). A send made while
// `currentParentProgress` is bound adds a progress object of its own, 1000
// units, to that parent, and the server's progress object, when the proxy
// returns one, becomes its child, so the request's progress advances and
// completes with the server's.
//
// Cancellation: cancelling the calling task cancels the send's progress
// object, and with it the server's (or the server's alone, for a send
// without a parent), which cancels the request there. The send itself ends
// at once with the standard cancellation error: it does not wait for the
// server's answer, which is dropped when it comes. A task that is already
// cancelled sends nothing.
//
// Time-out: with a `ReplyTimeout`, a send whose reply has not come when the
// time is up ends as a cancelled one does (the server's work is cancelled,
// a later answer dropped), but fails with the time-out's error. The bound
// runs in the calling task: a timer, no task of its own beside the send. A
// time-out that has passed already (negative, NaN or zero) fails at once and
// sends nothing; an infinite one never passes.
//
// Failures: the encoder's error (nothing is sent); the server's error as it
// sent it, except the IPC error kind `TaskCancelled`, which becomes the
// standard cancellation error; `IPCError` `UnknownError` for a reply with
// neither data nor error; `IPCError` `ConnectionRefused` when the reply can no
// longer come (the connection broke or was invalidated); the decoder's error
// for a reply that does not decode as the response.
//
//     auto server = XPCServerInputInterface::remote(connection->remoteObjectProxy());
//     std::int64_t count = co_await perform(server, GetSubscribersCountRequest {});

#include "IPCCore/connection/requests/IPCRequest.h"
#include "IPCCore/connection/requests/RequestPayload.h"
#include "IPCCore/connection/XPCServerInputInterface.h"
#include "IPCCore/model/values/Coders.h"

#include "platform/concurrency/Result.h"
#include "platform/concurrency/Task.h"
#include "platform/concurrency/TaskHandle.h"
#include "platform/concurrency/TaskLocal.h"
#include "platform/concurrency/TaskPriority.h"
#include "platform/foundation/Data.h"
#include "platform/foundation/UUID.h"

#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace platform::progress {
class Progress;
}

namespace IPCCore {

// The parent that every request sent inside its binding adds its progress
// object to; bound by a client's `withProgress`. None by default.
inline const platform::concurrency::TaskLocal<std::shared_ptr<platform::progress::Progress>>
    currentParentProgress { nullptr };

// A bound on a send's wait for its reply, as described above.
struct ReplyTimeout {
    // Seconds, as the client's time-outs are given.
    double seconds;
    // The error the send fails with once the time is up; called only then,
    // on the sending task, while the send is still awaited.
    std::function<std::exception_ptr()> makeError;

    // True when the time is up before the send begins.
    bool hasPassed() const noexcept;
};

// Sends one envelope and returns the reply's data, as described above.
platform::concurrency::Task<platform::foundation::Data> sendPayload(
    std::shared_ptr<XPCServerInputInterface> proxy, RequestPayload payload,
    std::optional<ReplyTimeout> timeout = std::nullopt);

// Sends `request` and returns its decoded response.
template<IPCRequest R>
platform::concurrency::Task<typename R::Response> perform(std::shared_ptr<XPCServerInputInterface> proxy,
    R request, std::optional<platform::concurrency::TaskPriority> priority = std::nullopt,
    std::optional<platform::foundation::UUID> progressIdentifier = std::nullopt)
{
    auto payload = RequestPayload::make(request, priority, progressIdentifier);
    platform::foundation::Data reply = co_await sendPayload(std::move(proxy), std::move(payload));
    co_return Coders::xpcDecoder().decode<typename R::Response>(reply);
}

// The completion-handler form: sends in a task of its own, which copies the
// caller's task-local values, and calls `completion` once with the outcome,
// on that task's thread. Cancel the returned handle to cancel the send.
template<IPCRequest R>
platform::concurrency::TaskHandle<void> perform(std::shared_ptr<XPCServerInputInterface> proxy, R request,
    std::optional<platform::concurrency::TaskPriority> priority,
    std::optional<platform::foundation::UUID> progressIdentifier,
    std::function<void(platform::concurrency::Result<typename R::Response>)> completion)
{
    return platform::concurrency::spawnWithCompletion(
        [proxy = std::move(proxy), request = std::move(request), priority, progressIdentifier]() {
            return perform(proxy, request, priority, progressIdentifier);
        },
        std::move(completion));
}

} // namespace IPCCore
