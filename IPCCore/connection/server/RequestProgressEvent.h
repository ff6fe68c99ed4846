#pragma once

// RequestProgressEvent<T>: one progress value that a serving process reports
// for a request, sent back to the requesting client as an event.
//
// Its JSON is {"progress": <T's JSON>}; its event name is
// "RequestProgressEvent<" + T's fully qualified name + ">", so every progress
// type is an event of its own ("RequestProgressEvent<Swift.Int>",
// "RequestProgressEvent<Swift.Double>"). Events are routed by the progress
// identifier that the client put into the request envelope: only the handler
// registered with that identifier receives them.
//
// Its key-path names are "self" and "RequestProgressEvent.progress".
// `registerType()` enters it into the event-type registry only; the names
// reach the key-path registry through `registerKeyPathCoding`.
//
// Serving side, inside a domain's `perform`:
//
//     co_await reportProgress(request, std::int64_t(5));
//
// sends the event with the server's `send` (waiting for the subscribed
// clients) and fails with `IPCError` `FailToReportProgress` outside a served
// request ("can't retrieve current 'server'") or when the envelope carries
// no progress identifier ("can't retrieve current 'progressIdentifier'").

#include "IPCCore/connection/requests/AnyIPCRequest.h"
#include "IPCCore/connection/events/EventPayload.h"
#include "IPCCore/connection/events/EventProtocol.h"
#include "IPCCore/connection/requests/IPCRequest.h"
#include "IPCCore/model/key-paths/CodableKeyPath.h"
#include "IPCCore/model/key-paths/KeyPath.h"

#include "platform/concurrency/Result.h"
#include "platform/concurrency/Task.h"
#include "platform/concurrency/TaskHandle.h"
#include "platform/foundation/JSONCoding.h"
#include "platform/foundation/TypeName.h"
#include "platform/foundation/UUID.h"

#include <functional>
#include <string>
#include <tuple>

namespace IPCCore {

template<typename T> struct RequestProgressEvent {
    T progress {};

    static std::string typeName()
    {
        return platform::foundation::genericTypeName<T>("IPCCore.RequestProgressEvent");
    }

    static constexpr auto codingFields
        = std::tuple { platform::foundation::codingField("progress", &RequestProgressEvent::progress) };

    static void registerType() { registerEvent<RequestProgressEvent>(); }

    static const CodableKeyPathTable& codableKeyPaths()
    {
        // Never destroyed, like the other registries: used from tasks that may
        // still run at exit.
        static const CodableKeyPathTable* const table = new CodableKeyPathTable(makeCodableKeyPathTable({
            CodableKeyPath(WritableKeyPath<RequestProgressEvent, RequestProgressEvent>::identity(), "self"),
            CodableKeyPath(WritableKeyPath(&RequestProgressEvent::progress, "progress"),
                "RequestProgressEvent.progress"),
        }));
        return *table;
    }
};

namespace detail {

// Sends the envelope that `makeEnvelope` builds for the served request's
// progress identifier, or throws `FailToReportProgress` naming the request
// as `describeRequest` gives it.
platform::concurrency::Task<void> reportProgress(std::function<std::string()> describeRequest,
    std::function<EventPayload(const platform::foundation::UUID& progressIdentifier)> makeEnvelope);

} // namespace detail

// Reports `progress` for the served request `request` to the client that
// sent it. Completes when the subscribed clients have answered.
template<IPCRequestWithProgressInfo R>
platform::concurrency::Task<void> reportProgress(const R& request, typename R::Progress progress)
{
    return detail::reportProgress([request] { return requestDescription(request); },
        [progress = std::move(progress)](const platform::foundation::UUID& identifier) {
            return EventPayload::make(RequestProgressEvent<typename R::Progress> { progress }, identifier,
                EventHandlingScenario::waitForHandle);
        });
}

// The completion-handler form: reports in a task of its own, which copies
// the caller's task-local values (so call it from the served request), and
// calls `completion` once with the outcome, on that task's thread.
template<IPCRequestWithProgressInfo R>
void reportProgress(const R& request, typename R::Progress progress,
    std::function<void(platform::concurrency::Result<void>)> completion)
{
    platform::concurrency::spawnWithCompletion(
        [request, progress = std::move(progress)]() { return reportProgress(request, progress); },
        std::move(completion));
}

} // namespace IPCCore
