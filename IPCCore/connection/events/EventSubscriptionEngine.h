#pragma once

// EventSubscriptionEngine: a client's event handlers, its subscriptions on
// the server, and the delivery of incoming event envelopes.
//
// Every `IPCClient` owns one. `addHandler` registers a handler and returns it
// as the subscription token; the engine holds handlers weakly, so a handler
// lives exactly as long as its token. The server is told which event names
// have handlers by differences, one `UpdateEventSubscriptionsRequest` per
// synchronisation (`syncSubscriptions`): on every `addHandler`, on the release
// of a token while the client exists, and after every successful handshake of
// the client, since a new connection has no subscriptions on the server.
// Synchronisations run one at a time, each computing its difference when its
// turn comes, so overlapping changes neither lose nor duplicate a
// subscription. Without an established connection a synchronisation sends
// nothing and succeeds: the handshake that establishes the next connection
// announces every subscription. A released handler's name leaves the set at
// the next prune, when the next envelope of any name is handled; the server
// hears of it at the synchronisation after that.
//
// `handle` receives one envelope (from `IPCClient::handleEvent`): it looks
// the name up among the handlers (an envelope for a name without live
// handlers succeeds at once, whatever its content), decodes the event as the
// type registered under its name and dispatches it. Each matching handler
// runs in a task of its own, at the handler's priority (else the dispatching
// task's). In `waitForHandle` the handlers run one after the other, each
// task starting on the thread that dispatches, and the first failure ends the
// delivery with its error; in `fireAndForget` they are started on the pool
// and their outcomes dropped.
//
// Threads: any operation may be called from any task, any number of times at
// once; the handler table is behind a lock (EventHandlersStorage), and the
// look-ups of an envelope never leave the handling thread. The engine is
// owned by its client through a `std::shared_ptr`, reaches the client through
// `Client`, held weakly, and must outlive the operations awaited on it.
//
//     auto engine = EventSubscriptionEngine::create(logger);
//     engine->setClient(client);
//     auto token = co_await engine->addHandler(AnyEventHandler::make<ShelfChanged>(...));
//     co_await engine->handle(EventPayload::decode(bytes));

#include "IPCCore/connection/events/AnyEventHandler.h"
#include "IPCCore/connection/events/EventHandler.h"
#include "IPCCore/connection/events/EventHandlingScenario.h"
#include "IPCCore/connection/events/EventPayload.h"
#include "IPCCore/connection/events/UpdateEventSubscriptionsRequest.h"
#include "IPCCore/connection/concurrency/AsyncLock.h"
#include "IPCCore/connection/events/detail/EventHandlersStorage.h"
#include "IPCCore/model/Atomic.h"
#include "IPCCore/model/values/DynamicValue.h"

#include "logging/Logger.h"
#include "platform/concurrency/Task.h"
#include "platform/foundation/UUID.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

namespace IPCCore {

class EventSubscriptionEngine : public std::enable_shared_from_this<EventSubscriptionEngine> {
public:
    // What the engine needs of its client to tell the server its
    // subscriptions: which connection requests go over now, and sending an
    // update over exactly that connection. `IPCClient` implements it.
    class Client {
    public:
        virtual ~Client() = default;
        // Names the client's current connection; every new connection has a
        // new number.
        virtual std::uint64_t currentConnectionGeneration() const = 0;
        // Performs `request` over the connection `generation`, with the
        // client's time-out rules (none while that connection is being
        // established), without waiting for a connection. Returns
        // false, having sent nothing, when that connection is no longer the
        // current one or its handshake has not succeeded; throws what
        // performing a request throws.
        virtual platform::concurrency::Task<bool> performSubscriptionUpdate(
            std::uint64_t generation, UpdateEventSubscriptionsRequest request)
            = 0;
    };

    // An engine without a client yet and with no handlers. Failed
    // synchronisations started by a released token go to `logger`.
    static std::shared_ptr<EventSubscriptionEngine> create(std::shared_ptr<Tracewell::Logger> logger = nullptr);

    EventSubscriptionEngine(const EventSubscriptionEngine&) = delete;
    EventSubscriptionEngine& operator=(const EventSubscriptionEngine&) = delete;

    void setClient(std::weak_ptr<Client> client) { m_client.setWrappedValue(std::move(client)); }

    // Registers the event type, stores a new handler and synchronises. On a
    // failed synchronisation the handler is let go and its error thrown.
    platform::concurrency::Task<std::shared_ptr<EventHandler>> addHandler(AnyEventHandler handler);

    // Tells the server the names that have handlers and that it does not
    // know of, and the names it knows of that have none any more. Sends
    // nothing when there is no difference or no established connection.
    // Fails with `FailToLookup` ("IPCClient") when the client is gone, or
    // with the request's error; the names the server knows of are then
    // unchanged.
    platform::concurrency::Task<void> syncSubscriptions();

    // Delivers one incoming envelope. Fails with `UnregisteredEventType` when
    // no type is registered under its name, with the decoder's error, or as
    // `dispatch` fails.
    platform::concurrency::Task<void> handle(EventPayload payload);

    // Runs the handlers of the event's own type that match `identifier` and
    // their filter, in registration order. A filter that fails to evaluate
    // fails the dispatch before any handler starts.
    platform::concurrency::Task<void> dispatch(
        DynamicValue event, std::optional<platform::foundation::UUID> identifier, EventHandlingScenario scenario);

    detail::EventHandlersStorage& eventHandlers() { return m_eventHandlers; }

    // How many synchronisations started by released handlers are still
    // running; for diagnostics and for tests that must not end before them.
    int runningReleaseSynchronisations() const { return m_runningReleaseSynchronisations.load(); }

private:
    friend class EventHandler;

    explicit EventSubscriptionEngine(std::shared_ptr<Tracewell::Logger> logger);

    // Called as a handler goes; starts a synchronisation in a task of its own.
    void handlerDidRelease();

    const std::shared_ptr<Tracewell::Logger> m_logger;
    Atomic<std::weak_ptr<Client>> m_client;
    detail::EventHandlersStorage m_eventHandlers;
    AsyncLock m_synchronisationLock;
    std::atomic<int> m_runningReleaseSynchronisations { 0 };
};

} // namespace IPCCore
