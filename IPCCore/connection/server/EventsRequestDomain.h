#pragma once

// EventsRequestDomain: the built-in domain that keeps which clients want
// which events, and delivers events to them.
//
// Clients change their subscriptions with `UpdateEventSubscriptionsRequest`;
// the domain files each subscription under the calling client's feedback
// proxy (the one its server made when it accepted the client's connection),
// counting repeated subscriptions. `GetSubscribersCountRequest` answers how
// many clients are subscribed to "RequestProgressEvent<Swift.Int>".
//
// `sendEvent` delivers one envelope to every client subscribed to the
// event's name at the moment of sending, all at once, waits for every
// client's answer (in both handling scenarios) and fails with
// `IPCError` `EventSendingErrorsOccurred`, holding each client's error in
// the order of the subscribers, when any delivery failed; one client's
// failure does not stop the others. A delivery whose answer can no longer
// come fails with `ConnectionRefused`. There is no time-out; a client that
// leaves too many deliveries unanswered is given up on by its server
// instead (`EventDeliveryLimits`). A name nobody subscribed to sends nothing
// and succeeds. The envelope is handed to every subscriber's connection
// before the send first waits, and a connection keeps what it is given in
// order: sends started one after another (each run up to its first wait, as
// `spawnStartingHere` does) reach every client in that order. While a send
// waits it holds neither the event nor its envelope, only what each
// delivery needs to be answered.
//
// Every server registers an events domain of its own, so servers of one
// process never share subscriptions. The server makes the domain forget a
// client whose connection has ended (`forgetSubscriber`).
//
// Safe from any thread and task; a subscription change made during a send
// affects only later sends. Keep the domain alive while awaiting its tasks.

#include "IPCCore/connection/events/EventHandlingScenario.h"
#include "IPCCore/connection/events/EventPayload.h"
#include "IPCCore/connection/events/EventProtocol.h"
#include "IPCCore/connection/events/EventsRequestDomainDescriptor.h"
#include "IPCCore/connection/requests/RequestDomain.h"
#include "IPCCore/connection/XPCClientInputInterface.h"
#include "IPCCore/connection/server/detail/EventSubscriberStorage.h"

#include "platform/concurrency/Task.h"
#include "platform/foundation/UUID.h"

#include <functional>
#include <memory>
#include <optional>
#include <string_view>

namespace IPCCore {

class EventsRequestDomain : public RequestDomainBase<EventsRequestDomain, EventsRequestDomainDescriptor> {
public:
    static constexpr std::string_view typeName = "IPCCore.EventsRequestDomain";

    // Registers the IPC library's own value types.
    static void registerTypes();

    // Serves "UpdateEventSubscriptionsRequest" and "GetSubscribersCountRequest";
    // any other type fails with `UnknownRequestType`, undecodable data with
    // the decoder's error. An update fails with
    // `FailToIdentifyCallerConnection` when the request did not come over a
    // connection, and then changes nothing.
    platform::concurrency::Task<platform::foundation::Data> perform(RequestPayload payload) override;

    // The feedback proxy of the client whose request is being served.
    // Throws `FailToIdentifyCallerConnection` outside a request that came
    // over a connection, `FailToLookup` ("IPCServer") when the domain has no
    // server, and what the server throws while it makes the proxy.
    virtual std::shared_ptr<XPCClientInputInterface> callerFeedbackProxy() const;

    template<EventProtocol E>
    platform::concurrency::Task<void> sendEvent(
        E event, std::optional<platform::foundation::UUID> identifier, EventHandlingScenario scenario)
    {
        co_await sendPayload(EventPayload::make(event, identifier, scenario));
    }

    // Called once with a send's outcome: null, or its
    // `EventSendingErrorsOccurred`.
    using SendCompletion = std::function<void(platform::foundation::ErrorPointer failure)>;

    // Delivers a ready envelope to every subscriber of its name.
    platform::concurrency::Task<void> sendPayload(EventPayload payload);
    // The same without a task that waits: every delivery is handed out
    // before this returns, and `completion` is called once every client has
    // answered, on the thread of the last answer (on this thread, before
    // this returns, when nobody is subscribed, the envelope cannot be
    // encoded or every client answered at once). It must not block.
    void sendPayload(EventPayload payload, SendCompletion completion);

    // Drops every subscription of `proxy`.
    void forgetSubscriber(const std::shared_ptr<XPCClientInputInterface>& proxy);

private:
    platform::concurrency::Task<void> updateSubscriptions(
        std::vector<std::string> eventsToSubscribe, std::vector<std::string> eventsToUnsubscribe);

    detail::EventSubscriberStorage m_eventSubscriberStorage;
};

} // namespace IPCCore
