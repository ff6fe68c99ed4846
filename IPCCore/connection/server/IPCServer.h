#pragma once

// IPCServer: the serving end of the IPC library.
//
// A server listens on a named service (`ConnectionInfo::machService`) or on
// an anonymous listener that only holders of its endpoint reach
// (`ConnectionInfo::local`, for in-process clients). It accepts the
// connections its peer policy allows (by default: processes of the same
// user), offers `XPCServerInputInterface` on each and keeps a feedback proxy
// of each client, through which it sends events. Every request envelope goes
// to the request domain it names and runs in a task of its own, with the
// request's context bound as task-local values (CurrentRequest.h); the
// client gets a progress object of 1000 units whose cancellation cancels
// that task, and which completes before the answer.
//
// Besides the domains it is created with, every server serves a
// `ConnectivityRequestDomain` and an `EventsRequestDomain` of its own,
// registered after the given ones (so a given domain of either class is
// replaced). A server on a named service announces each start with the
// distributed notification "ipc-core.IPCServerDidStart" (user info
// "machServiceName": the name), so that waiting clients connect at once.
//
// When a client's connection is interrupted or invalidated the server drops
// the connection, its feedback proxy and every event subscription it held.
// A connection that has not completed a handshake within the handshake
// time-out (10 s unless set) is closed, so that idle peers cannot hold the
// listener's connections; the transport bounds how many are open at once
// and what is queued for each (`platform::xpc::ConnectionLimits`). A client
// that leaves more events unanswered than `EventDeliveryLimits` allow (by
// default 1,024 once it has answered none for 2 s, 12,288 while it answers,
// or as many as make the server hold 32 MiB for them) is given up on: its
// connection is closed, which is logged once, and the sends waiting for it
// fail for it with `ConnectionRefused`; once they have all gone, one more
// line gives their number ("dropped N events to PID:P after giving up on
// it"), where fire-and-forget sends would otherwise log each failure.
//
// Lifetime: made by `create`, shared. Connections and listener callbacks
// hold the server weakly; a running request holds it strongly. Releasing the
// server invalidates its listener (if it ever made one) and closes the
// connections it accepted. Servers are independent of each other; a process
// may run several.
//
// Threads: connection requests, incoming calls and connection handlers
// arrive on the transport's threads and only decode, look up and start
// tasks. Each request runs in a task of its own on the shared task pool, so
// the requests of one connection run in parallel, and one that computes for
// long holds up neither the others nor their cancellation.
//
//     auto server = IPCServer::create(IPCServer::ConnectionInfo::machService("com.brivel.shared-service"),
//         ShouldStart::yes, { std::make_shared<SearchExtensionDomain>() }, logger);
//     co_await server->send(ShelfChanged { 3 }, std::nullopt);

#include "IPCCore/connection/requests/CurrentRequest.h"
#include "IPCCore/connection/server/EventDeliveryLimits.h"
#include "IPCCore/connection/events/EventHandlingScenario.h"
#include "IPCCore/connection/events/EventPayload.h"
#include "IPCCore/connection/events/EventProtocol.h"
#include "IPCCore/connection/requests/RequestDomain.h"
#include "IPCCore/connection/ShouldStart.h"
#include "IPCCore/connection/XPCClientInputInterface.h"
#include "IPCCore/connection/XPCServerInputInterface.h"
#include "IPCCore/model/Atomic.h"

#include "logging/Logger.h"
#include "platform/concurrency/Result.h"
#include "platform/concurrency/Task.h"
#include "platform/concurrency/TaskHandle.h"
#include "platform/foundation/Data.h"
#include "platform/foundation/UUID.h"
#include "platform/xpc/Connection.h"
#include "platform/xpc/ListenerEndpoint.h"
#include "platform/xpc/PeerPolicy.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace platform::xpc {
class Listener;
}

namespace IPCCore {

class ConnectivityRequestDomain;
class EventsRequestDomain;

class IPCServer : public XPCServerInputInterface, public std::enable_shared_from_this<IPCServer> {
public:
    static constexpr std::string_view typeName = "IPCCore.IPCServer";
    static constexpr std::string_view kServerDidStartNotification = "ipc-core.IPCServerDidStart";
    static constexpr std::string_view kMachServiceNameKey = "machServiceName";

    // Where a server listens.
    class ConnectionInfo {
    public:
        static ConnectionInfo machService(std::string name) { return ConnectionInfo(std::move(name)); }
        static ConnectionInfo local() { return ConnectionInfo(std::nullopt); }

        bool isLocal() const { return !m_machServiceName; }
        // The service name; none for a local server.
        const std::optional<std::string>& machServiceName() const { return m_machServiceName; }

        friend bool operator==(const ConnectionInfo&, const ConnectionInfo&) = default;

    private:
        explicit ConnectionInfo(std::optional<std::string> machServiceName)
            : m_machServiceName(std::move(machServiceName))
        {
        }

        std::optional<std::string> m_machServiceName;
    };

    using SendCompletion = std::function<void(platform::concurrency::Result<void>)>;

    // A new server: registers the library's value types, then the given
    // domains in order, then its own connectivity and events domains. With
    // `ShouldStart::yes` it starts at once, and throws what `start()` throws.
    // Logs through the sub-logger "xpc-server" of `logger`.
    static std::shared_ptr<IPCServer> create(ConnectionInfo connectionInfo, ShouldStart shouldStart,
        std::vector<std::shared_ptr<RequestDomain>> requestDomains, std::shared_ptr<Tracewell::Logger> logger,
        platform::xpc::PeerPolicy peerPolicy = platform::xpc::PeerPolicy::sameUser());
    static std::shared_ptr<IPCServer> create(std::string machName, ShouldStart shouldStart,
        std::vector<std::shared_ptr<RequestDomain>> requestDomains, std::shared_ptr<Tracewell::Logger> logger,
        platform::xpc::PeerPolicy peerPolicy = platform::xpc::PeerPolicy::sameUser());

    ~IPCServer() override;

    const ConnectionInfo& connectionInfo() const { return m_connectionInfo; }
    const std::shared_ptr<Tracewell::Logger>& logger() const { return m_logger; }
    // Which processes may connect: the stand-in for the code requirement a
    // serving program gives its server.
    const platform::xpc::PeerPolicy& peerPolicy() const { return m_peerPolicy; }
    // The qualified name of the server's own class, "IPCCore.IPCServer".
    virtual std::string dynamicTypeName() const;

    static constexpr std::chrono::milliseconds kDefaultHandshakeTimeout { 10'000 };
    // How long a new connection may go without a completed handshake before
    // it is closed; applies to connections accepted from then on.
    void setHandshakeTimeout(std::chrono::milliseconds timeout);

    // How much of the event deliveries to one client may wait for its
    // answer before the server closes its connection; applies to
    // connections accepted from then on.
    void setEventDeliveryLimits(EventDeliveryLimits limits);
    EventDeliveryLimits eventDeliveryLimits() const;

    // Adds a domain, or replaces the one of the same class name; may be
    // called at any time. Requests use the table as it is when they arrive.
    virtual void registerRequestDomain(std::shared_ptr<RequestDomain> domain);
    // A copy of the domain table: unqualified class name to domain.
    std::map<std::string, std::shared_ptr<RequestDomain>> registeredRequestDomains() const;

    // Starts listening and, on a named service, posts the start
    // announcement. A server starts once; later calls do nothing. Throws the
    // transport's error when the service name cannot be listened on (another
    // live server holds it, an unsafe socket directory); the server is then
    // not started and `start()` may be tried again.
    virtual void start();
    bool isStarted() const;

    // The endpoint of the server's listener, for in-process clients; makes
    // the listener if there is none yet (without starting it). Connections
    // made through it wait until the server is started.
    platform::xpc::ListenerEndpoint endpoint();

    // `XPCServerInputInterface`: dispatches one request envelope. Returns the
    // request's progress object, or none when the envelope does not decode
    // or names no served domain; `completion` is then called at once with
    // the error. Otherwise `completion` is called once, from the request's
    // task, with the response or the error in its transferable form (a
    // cancelled request answers `TaskCancelled`).
    std::shared_ptr<platform::progress::Progress> perform(
        platform::foundation::Data request, Completion completion) override;

    // Sends `event` to every client subscribed to its name and waits for all
    // of them; fails with `EventSendingErrorsOccurred` holding the clients'
    // errors (`ConnectionRefused` for a client that went, or that was given
    // up on), or with the encoder's error before anything is sent. The event
    // is with every subscriber's connection before the send first waits, so
    // sends started one after another reach each client in that order.
    // `identifier` routes the event to client handlers registered with it.
    template<EventProtocol E>
    platform::concurrency::Task<void> send(E event, std::optional<platform::foundation::UUID> identifier)
    {
        return sendErased(envelopeMaker(std::move(event), identifier));
    }
    // The same in a task of its own; `completion` is called once, on the
    // task's thread, with the outcome.
    template<EventProtocol E>
    void send(E event, std::optional<platform::foundation::UUID> identifier, SendCompletion completion)
    {
        sendErased(envelopeMaker(std::move(event), identifier), std::move(completion));
    }
    // Sends in the fire-and-forget scenario, in a task of its own, which
    // ends once every subscriber's connection has the envelope; a failure
    // is only logged (failures for a client given up on, in its one line),
    // on the thread of the last answer.
    template<EventProtocol E>
    void sendAndForget(E event, std::optional<platform::foundation::UUID> identifier)
    {
        sendAndForgetErased(envelopeMaker(std::move(event), identifier));
    }
    // Sends a ready envelope, as `send` does.
    platform::concurrency::Task<void> sendPayload(EventPayload payload);

    // The server's events domain: the events domain registered last, which
    // both takes the subscriptions and sends the events.
    std::shared_ptr<EventsRequestDomain> eventsDomain() const { return m_eventsDomain.wrappedValue(); }

    // The feedback proxy of a client connection: the stored one, or a new one
    // (which is not stored), bounded by the event delivery limits. Throws the transport's error when the connection
    // can no longer carry calls, `ProxyTypeMismatch` for a proxy of another
    // interface.
    virtual std::shared_ptr<XPCClientInputInterface> feedbackProxy(const CallerConnection& connection);
    // Makes sure every current connection has a stored feedback proxy; throws
    // the first failure.
    virtual void establishFeedback();

    // The accepted connections still open, in the order of acceptance.
    std::vector<std::shared_ptr<platform::xpc::Connection>> clientConnections() const;
    // How many feedback proxies are stored.
    std::size_t feedbackProxyCount() const;

protected:
    IPCServer(ConnectionInfo connectionInfo, std::shared_ptr<Tracewell::Logger> logger,
        platform::xpc::PeerPolicy peerPolicy);

    // The second half of creation, once the server is shared: registers the
    // domains and starts when asked to.
    void initialize(std::vector<std::shared_ptr<RequestDomain>> requestDomains, ShouldStart shouldStart);

    virtual void configureIncomingConnection(const std::shared_ptr<platform::xpc::Connection>& connection);
    virtual void postServerDidStartNotification();

private:
    using EnvelopeMaker = std::function<EventPayload(EventHandlingScenario)>;
    enum class ConnectionEnd { interrupted, invalidated };

    template<EventProtocol E>
    static EnvelopeMaker envelopeMaker(E event, std::optional<platform::foundation::UUID> identifier)
    {
        return [event = std::move(event), identifier](EventHandlingScenario scenario) {
            return EventPayload::make(event, identifier, scenario);
        };
    }

    platform::concurrency::Task<void> sendErased(EnvelopeMaker makeEnvelope);
    void sendErased(EnvelopeMaker makeEnvelope, SendCompletion completion);
    void sendAndForgetErased(EnvelopeMaker makeEnvelope);

    platform::xpc::Listener& listener();
    bool acceptConnection(const std::shared_ptr<platform::xpc::Connection>& connection);
    void connectionDidEnd(const std::weak_ptr<platform::xpc::Connection>& connection, pid_t processIdentifier,
        ConnectionEnd end);
    void watchHandshake(const std::shared_ptr<platform::xpc::Connection>& connection);
    // Stops the connection's handshake watch; false when there was none.
    bool stopWatchingHandshake(const CallerConnection& connection);
    void handshakeTimedOut(const std::shared_ptr<platform::xpc::Connection>& connection);
    // A client left more event deliveries unanswered than the limits allow.
    void closeUnansweringConnection(const std::weak_ptr<platform::xpc::Connection>& connection,
        std::size_t waitingEvents, std::size_t waitingBytes, std::chrono::milliseconds unanswered);
    void failRequest(const std::exception_ptr& error, const Completion& completion) const;

    const ConnectionInfo m_connectionInfo;
    const std::shared_ptr<Tracewell::Logger> m_logger;
    const platform::xpc::PeerPolicy m_peerPolicy;
    std::shared_ptr<ConnectivityRequestDomain> m_connectivityDomain;
    Atomic<std::shared_ptr<EventsRequestDomain>> m_eventsDomain;

    Atomic<std::map<std::string, std::shared_ptr<RequestDomain>>> m_registeredRequestDomains;
    Atomic<std::vector<std::shared_ptr<platform::xpc::Connection>>> m_clientConnections;
    Atomic<std::unordered_map<CallerConnection, std::shared_ptr<XPCClientInputInterface>>> m_feedbackProxies;
    // Connections still to complete a handshake, with the task that closes
    // each when its time is up.
    Atomic<std::unordered_map<CallerConnection, platform::concurrency::TaskHandle<void>>> m_handshakeWatches;
    std::atomic<std::int64_t> m_handshakeTimeoutMilliseconds { kDefaultHandshakeTimeout.count() };
    Atomic<EventDeliveryLimits> m_eventDeliveryLimits;

    mutable std::mutex m_listenerMutex;
    std::unique_ptr<platform::xpc::Listener> m_listener; // guarded by m_listenerMutex
    bool m_started = false; // guarded by m_listenerMutex
};

} // namespace IPCCore
