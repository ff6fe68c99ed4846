/*
 * Reads the served request's server and envelope from the task-local values, then hands the
 * envelope built for its progress identifier to that server's sendPayload.
 */
#include "IPCCore/connection/server/RequestProgressEvent.h"

#include "IPCCore/connection/requests/CurrentRequest.h"
#include "IPCCore/connection/server/IPCServer.h"
#include "IPCCore/connection/requests/RequestPayload.h"
#include "IPCCore/model/errors/IPCError.h"

namespace IPCCore::detail {

platform::concurrency::Task<void> reportProgress(std::function<std::string()> describeRequest,
    std::function<EventPayload(const platform::foundation::UUID& progressIdentifier)> makeEnvelope)
{
    // The server is looked at first: outside any served request the cause is
    // always the missing server.
    auto server = currentServer.get();
    if (!server)
        throw IPCError::failToReportProgress(describeRequest(), "can't retrieve current 'server'");
    auto payload = currentRequestPayload.get();
    // A missing payload and a payload without an identifier fail alike, since the event could not
    // be routed to any handler.
    if (!payload || !payload->progressIdentifier)
        throw IPCError::failToReportProgress(
            describeRequest(), "can't retrieve current 'progressIdentifier'");
    // The envelope is built only after both checks pass, so a failed report encodes nothing.
    co_await server->sendPayload(makeEnvelope(*payload->progressIdentifier));
}

} // namespace IPCCore::detail
