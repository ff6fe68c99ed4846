#include "IPCCore/connection/server/EventsRequestDomain.h"

#include "IPCCore/connection/requests/CurrentRequest.h"
#include "IPCCore/connection/events/GetSubscribersCountRequest.h"
#include "IPCCore/connection/concurrency/GuardedContinuation.h"
#include "IPCCore/connection/server/IPCServer.h"
#include "IPCCore/connection/server/RequestProgressEvent.h"
#include "IPCCore/connection/events/UpdateEventSubscriptionsRequest.h"
#include "IPCCore/model/values/Coders.h"
#include "IPCCore/model/errors/IPCError.h"
#include "IPCCore/model/RegistrableTypes.h"

#include "platform/concurrency/TaskHandle.h"

namespace IPCCore {

using platform::concurrency::CheckedContinuation;
using platform::concurrency::Task;
using platform::foundation::Data;
using platform::foundation::Error;
using platform::foundation::ErrorPointer;

namespace {

// Delivers one envelope to one client; the client's error, or none. The root
// of a child task: every failure becomes its result.
Task<ErrorPointer> deliver(std::shared_ptr<XPCClientInputInterface> subscriber, Data envelope)
{
    try {
        co_await withGuardedThrowingContinuation<void>(
            "handleEvent(payload:)", [&](CheckedContinuation<void> continuation, DisarmOperation disarm) {
                subscriber->handleEvent(std::move(envelope), [continuation, disarm](ErrorPointer error) {
                    disarm();
                    if (error)
                        continuation.resumeThrowing(Error::exceptionPointer(error));
                    else
                        continuation.resume();
                });
            });
        co_return nullptr;
    } catch (...) {
        co_return Error::current();
    }
}

} // namespace

void EventsRequestDomainDescriptor::registerType(IPCClient&)
{
    registerIPCCoreTypes();
}

void EventsRequestDomain::registerTypes()
{
    registerIPCCoreTypes();
}

Task<Data> EventsRequestDomain::perform(RequestPayload payload)
{
    if (payload.type == unqualifiedTypeName<GetSubscribersCountRequest>()) {
        Coders::xpcDecoder().decode<GetSubscribersCountRequest>(payload.data);
        auto subscribers
            = m_eventSubscriberStorage.subscribers(eventName<RequestProgressEvent<std::int64_t>>());
        std::int64_t count = subscribers ? static_cast<std::int64_t>(subscribers->size()) : 0;
        co_return Coders::xpcEncoder().encode(count);
    }
    if (payload.type == unqualifiedTypeName<UpdateEventSubscriptionsRequest>()) {
        auto request = Coders::xpcDecoder().decode<UpdateEventSubscriptionsRequest>(payload.data);
        co_await updateSubscriptions(
            std::move(request.eventsToSubscribe), std::move(request.eventsToUnsubscribe));
        co_return Coders::xpcEncoder().encode(None {});
    }
    throw IPCError::unknownRequestType(payload.type);
}

Task<void> EventsRequestDomain::updateSubscriptions(
    std::vector<std::string> eventsToSubscribe, std::vector<std::string> eventsToUnsubscribe)
{
    auto proxy = callerFeedbackProxy();
    for (const auto& name : eventsToUnsubscribe)
        m_eventSubscriberStorage.removeSubscriber(proxy, name);
    for (const auto& name : eventsToSubscribe)
        m_eventSubscriberStorage.addSubscriber(proxy, name);
    co_return;
}

std::shared_ptr<XPCClientInputInterface> EventsRequestDomain::callerFeedbackProxy() const
{
    auto connection = currentCallerConnection.get();
    if (!connection)
        throw IPCError::failToIdentifyCallerConnection();
    auto server = this->server();
    if (!server)
        throw IPCError::failToLookup("IPCServer");
    return server->feedbackProxy(*connection);
}

Task<void> EventsRequestDomain::sendPayload(EventPayload payload)
{
    auto subscribers = m_eventSubscriberStorage.subscribers(payload.name);
    if (!subscribers || subscribers->empty())
        co_return;

    std::vector<ErrorPointer> errors;
    // Encoded once for every subscriber; an envelope that cannot be encoded
    // fails the send to each of them.
    Data envelope;
    ErrorPointer encodingFailure;
    try {
        envelope = payload.encode();
    } catch (...) {
        encodingFailure = Error::current();
    }
    if (encodingFailure) {
        errors.assign(subscribers->size(), encodingFailure);
        throw IPCError::eventSendingErrorsOccurred(std::move(errors));
    }
    if (subscribers->size() == 1) {
        // One client: a task of its own would only hand the delivery to
        // another thread and its outcome back.
        if (auto error = co_await deliver(subscribers->front(), envelope))
            errors.push_back(std::move(error));
    } else {
        // Each delivery is handed to its connection here, before the send
        // first waits, so that sends started one after another reach every
        // client in that order. A delivery ends with its client's answer or
        // the loss of its connection, never by cancellation, so none
        // outlives the send.
        std::vector<platform::concurrency::TaskHandle<ErrorPointer>> deliveries;
        deliveries.reserve(subscribers->size());
        for (auto& subscriber : *subscribers) {
            deliveries.push_back(platform::concurrency::spawnStartingHere(
                [subscriber, &envelope]() { return deliver(subscriber, envelope); }));
        }
        for (const auto& delivery : deliveries) {
            if (auto error = co_await delivery.value())
                errors.push_back(std::move(error));
        }
    }
    if (!errors.empty())
        throw IPCError::eventSendingErrorsOccurred(std::move(errors));
}

void EventsRequestDomain::forgetSubscriber(const std::shared_ptr<XPCClientInputInterface>& proxy)
{
    m_eventSubscriberStorage.removeSubscriberEverywhere(proxy);
}

} // namespace IPCCore
