#include "IPCCore/connection/server/EventsRequestDomain.h"

#include "IPCCore/connection/requests/CurrentRequest.h"
#include "IPCCore/connection/events/GetSubscribersCountRequest.h"
#include "IPCCore/connection/server/IPCServer.h"
#include "IPCCore/connection/server/RequestProgressEvent.h"
#include "IPCCore/connection/events/UpdateEventSubscriptionsRequest.h"
#include "IPCCore/model/values/Coders.h"
#include "IPCCore/model/errors/IPCError.h"
#include "IPCCore/model/RegistrableTypes.h"

#include "platform/concurrency/CheckedContinuation.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <utility>

namespace IPCCore {

using platform::concurrency::CheckedContinuation;
using platform::concurrency::Task;
using platform::foundation::Data;
using platform::foundation::Error;
using platform::foundation::ErrorPointer;

namespace {

// What the deliveries of one send share: the errors of the clients that
// failed, and how many deliveries are still to be answered. The last answer
// completes the send, or the end of the hand-out when every client answered
// during it. It keeps nothing per client that answered well, so what a send
// waiting for one slow client holds does not grow with the others.
class DeliveryJoin {
public:
    DeliveryJoin(std::size_t deliveries, EventsRequestDomain::SendCompletion completion)
        : m_unfinished(deliveries + 1)
        , m_completion(std::move(completion))
    {
    }
    DeliveryJoin(const DeliveryJoin&) = delete;
    DeliveryJoin& operator=(const DeliveryJoin&) = delete;

    // The delivery to the subscriber at `index` ended; each index once, from
    // any thread.
    void finish(std::size_t index, ErrorPointer error)
    {
        if (error) {
            std::lock_guard lock(m_mutex);
            m_errors.emplace_back(index, std::move(error));
        }
        finishOne();
    }

    void finishHandingOut() { finishOne(); }

private:
    void finishOne()
    {
        if (m_unfinished.fetch_sub(1) != 1)
            return;
        std::vector<ErrorPointer> errors;
        {
            std::lock_guard lock(m_mutex);
            // In the order of the subscribers, whoever answered first.
            std::ranges::sort(m_errors, {}, &IndexedError::first);
            for (auto& [index, error] : m_errors)
                errors.push_back(std::move(error));
        }
        m_completion(errors.empty() ? nullptr : Error::make(IPCError::eventSendingErrorsOccurred(std::move(errors))));
    }

    using IndexedError = std::pair<std::size_t, ErrorPointer>;

    std::atomic<std::size_t> m_unfinished;
    const EventsRequestDomain::SendCompletion m_completion;
    std::mutex m_mutex;
    std::vector<IndexedError> m_errors; // guarded by m_mutex
};

// One client's delivery, held by the callback handed with the envelope:
// the client's answer, or a `ConnectionRefused` when the callback goes
// uncalled (its connection broke), finishes it once.
class Delivery {
public:
    Delivery(std::shared_ptr<DeliveryJoin> join, std::size_t index)
        : m_join(std::move(join))
        , m_index(index)
    {
    }
    Delivery(const Delivery&) = delete;
    Delivery& operator=(const Delivery&) = delete;
    ~Delivery()
    {
        if (!m_finished.exchange(true))
            m_join->finish(m_index, Error::make(IPCError::connectionRefused()));
    }

    void finish(ErrorPointer error)
    {
        if (!m_finished.exchange(true))
            m_join->finish(m_index, std::move(error));
    }

private:
    const std::shared_ptr<DeliveryJoin> m_join;
    const std::size_t m_index;
    std::atomic<bool> m_finished { false };
};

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
    auto failure = co_await platform::concurrency::withCheckedThrowingContinuation<ErrorPointer>(
        "handleEvent", [&](CheckedContinuation<ErrorPointer> continuation) {
            sendPayload(std::move(payload), [continuation](ErrorPointer error) { continuation.resume(std::move(error)); });
        });
    if (failure)
        Error::raise(failure);
}

void EventsRequestDomain::sendPayload(EventPayload payload, SendCompletion completion)
{
    auto subscribers = m_eventSubscriberStorage.subscribers(payload.name);
    if (!subscribers || subscribers->empty()) {
        completion(nullptr);
        return;
    }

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
        completion(Error::make(
            IPCError::eventSendingErrorsOccurred(std::vector<ErrorPointer>(subscribers->size(), encodingFailure))));
        return;
    }

    // Every delivery is handed to its connection here, before this returns,
    // so that sends started one after another reach every client in that
    // order. The send keeps nothing of the event while it waits: each
    // connection has its own copy of the envelope, and each delivery holds
    // only its share of the join.
    auto join = std::make_shared<DeliveryJoin>(subscribers->size(), std::move(completion));
    for (std::size_t index = 0; index < subscribers->size(); ++index) {
        auto delivery = std::make_shared<Delivery>(join, index);
        auto value = index + 1 == subscribers->size() ? std::move(envelope) : envelope;
        try {
            (*subscribers)[index]->handleEvent(
                std::move(value), [delivery](ErrorPointer error) { delivery->finish(std::move(error)); });
        } catch (...) {
            // That client fails alone; the others are handed theirs.
            delivery->finish(Error::current());
        }
    }
    join->finishHandingOut();
}

void EventsRequestDomain::forgetSubscriber(const std::shared_ptr<XPCClientInputInterface>& proxy)
{
    m_eventSubscriberStorage.removeSubscriberEverywhere(proxy);
}

} // namespace IPCCore
