#include "IPCCore/connection/tests/support/TestServiceDomain.h"

#include "IPCCore/connection/requests/CurrentRequest.h"
#include "IPCCore/connection/server/IPCServer.h"
#include "IPCCore/connection/server/RequestProgressEvent.h"
#include "IPCCore/model/values/Coders.h"
#include "IPCCore/model/errors/IPCError.h"
#include "IPCCore/model/TypeNames.h"

#include "platform/concurrency/Sleep.h"
#include "platform/foundation/CancellationError.h"

namespace IPCCore::testing::service {

using IPCCore::Coders;
using IPCCore::IPCError;
using IPCCore::None;
using IPCCore::RequestPayload;
using platform::concurrency::Task;
using platform::foundation::Data;

void registerTestTypes()
{
    ServiceTestEvent::registerType();
}

const IPCCore::CodableKeyPathTable& ServiceTestEvent::codableKeyPaths()
{
    using IPCCore::CodableKeyPath;
    static const IPCCore::CodableKeyPathTable table = IPCCore::makeCodableKeyPathTable({
        CodableKeyPath(IPCCore::WritableKeyPath<ServiceTestEvent, ServiceTestEvent>::identity(), "self"),
        CodableKeyPath(serviceTestEventValue, "ServiceTestEvent.value"),
    });
    return table;
}

namespace {

template<typename R>
bool isRequest(const RequestPayload& payload)
{
    return payload.type == IPCCore::unqualifiedTypeName<R>();
}

template<typename R>
R decodeRequest(const RequestPayload& payload)
{
    return Coders::xpcDecoder().decode<R>(payload.data);
}

template<typename T>
Data encodeResponse(const T& response)
{
    return Coders::xpcEncoder().encode(response);
}

} // namespace

Task<Data> TestServiceDomain::perform(RequestPayload payload)
{
    if (isRequest<EchoRequest>(payload))
        co_return encodeResponse(decodeRequest<EchoRequest>(payload).text);

    if (isRequest<SlowEchoRequest>(payload)) {
        auto request = decodeRequest<SlowEchoRequest>(payload);
        co_await platform::concurrency::sleepFor(
            std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(request.seconds)));
        co_return encodeResponse(request.text);
    }

    if (isRequest<NeverAnswerRequest>(payload)) {
        ++m_started;
        bool cancelled = false;
        try {
            co_await platform::concurrency::sleepUntilCancelled();
        } catch (const platform::foundation::CancellationError&) {
            cancelled = true;
        }
        if (cancelled)
            ++m_cancelled;
        throw platform::foundation::CancellationError();
    }

    if (isRequest<StatisticsRequest>(payload))
        co_return encodeResponse(statistics());

    if (isRequest<ProgressRequest>(payload)) {
        auto request = decodeRequest<ProgressRequest>(payload);
        for (std::int64_t step = 1; step <= request.steps; ++step) {
            co_await IPCCore::reportProgress(request, request.base + step);
            IPCCore::reportFractionalProgress(static_cast<double>(step) / static_cast<double>(request.steps));
        }
        co_return encodeResponse(std::string("done"));
    }

    if (isRequest<SendEventRequest>(payload)) {
        auto request = decodeRequest<SendEventRequest>(payload);
        auto server = IPCCore::currentServer.get();
        ServiceTestEvent event { request.value, "event " + std::to_string(request.value) };
        if (request.waitForHandle)
            co_await server->send(event, request.identifier);
        else
            server->sendAndForget(event, request.identifier);
        co_return encodeResponse(None {});
    }

    if (isRequest<FailingRequest>(payload))
        throw IPCError::unregisteredStorage(decodeRequest<FailingRequest>(payload).text);

    throw IPCError::unknownRequestType(payload.type);
}

} // namespace IPCCore::testing::service
