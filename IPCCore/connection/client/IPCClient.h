#pragma once

// IPCClient: the client end of the IPC library, one connection at a time to
// one server.
//
// A client connects to a server that listens on a named service
// (`ConnectionInfo::machName`) or to an in-process server through its
// listener's endpoint (`ConnectionInfo::localServer`, see `directClient`).
// Right after connecting it performs the handshake, which tells the server
// the request domains it was created with; the server rejects a client whose
// domains it does not serve (logged here, and the client stays unconnected).
// After every successful handshake the client tells the server its whole set
// of event subscriptions again, waiting for the answer without a time-out as
// for the handshake, then lets the requests that wait for the connection go,
// then runs its connection-established handlers in order, awaiting each.
//
// Reconnection: when the connection is interrupted or invalidated the client
// tries again 5 s later; a client of a named service also tries again at once
// when that service announces its start ("ipc-core.IPCServerDidStart"). A
// newer loss or announcement replaces a pending retry. The handlers of a
// connection that is no longer the client's current one are ignored. One
// state machine (detail/ConnectionStateMachine.h) decides every step, so
// that no order of losses, handshakes and announcements leaves the client
// established on a connection that has ended, or lost without a retry.
//
// Requests (`perform`, from IPCClientProtocol) wait for an established
// connection for at most `connectionTimeout` (else `ConnectionTimedOut`),
// then run in the caller's task, holding the client, bounded by their
// time-out: the call's, else the request's preferred one, else its domain
// descriptor's default, else `requestTimeout` (else `RequestTimedOut`, and
// the server's work is cancelled).
// Cancelling the caller cancels the request, and the server's work for it.
// The server's errors are thrown as received; its `TaskCancelled` becomes
// the standard cancellation error.
//
// Lifetime: made by `create`, shared. Its own tasks hold it weakly (the
// handshake, retries, the start observer and the connection's handlers), its
// request tasks strongly. Releasing it stops observing start announcements
// and invalidates its connection.
//
// Threads: every operation may be called from any thread or task. The
// connection's callbacks arrive on the transport's threads and only log and
// start tasks; events are handled in tasks on the shared pool, begun in the
// order they came: a handler's first steps, up to its first wait, hold up
// the handling of its client's later events, so they must be short.
//
//     auto client = IPCClient::create("com.brivel.shared-service", ShouldStart::yes, logger,
//         { AnyRequestDomainDescriptor::of<SearchExtensionDomainDescriptor>() });
//     client->setConfiguration({ .requestTimeout = 60.0, .connectionTimeout = 60.0 });
//     auto apps = co_await client->perform(SearchApplicationsRequest { "maps" });

#include "IPCCore/connection/client/AutoIncrementingProgress.h"
#include "IPCCore/connection/events/EventSubscriptionEngine.h"
#include "IPCCore/connection/concurrency/Expectation.h"
#include "IPCCore/connection/client/IPCClientConfiguration.h"
#include "IPCCore/connection/client/IPCClientProtocol.h"
#include "IPCCore/connection/requests/IPCRequest.h"
#include "IPCCore/connection/requests/RequestDomainDescriptor.h"
#include "IPCCore/connection/server/RequestProgressEvent.h"
#include "IPCCore/connection/requests/RequestSending.h"
#include "IPCCore/connection/ShouldStart.h"
#include "IPCCore/connection/XPCClientInputInterface.h"
#include "IPCCore/connection/XPCServerInputInterface.h"
#include "IPCCore/connection/client/detail/ConnectionStateMachine.h"
#include "IPCCore/connection/client/detail/InOrderStarts.h"

#include "logging/Logger.h"
#include "platform/concurrency/Result.h"
#include "platform/concurrency/Task.h"
#include "platform/concurrency/TaskHandle.h"
#include "platform/concurrency/TaskPriority.h"
#include "platform/foundation/CancellationError.h"
#include "platform/foundation/Data.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/UUID.h"
#include "platform/notifications/DistributedNotificationCenter.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform::xpc {
class Connection;
}

namespace IPCCore {

class IPCServer;
template<typename Base>
class Exposed;

class IPCClient final : public IPCClientProtocol,
                        public XPCClientInputInterface,
                        public EventSubscriptionEngine::Client {
public:
    static constexpr std::string_view typeName = "IPCCore.IPCClient";
    // The domain of the errors the client raises itself rather than as an
    // IPC error kind (an expected task count too large for a progress total).
    static constexpr std::string_view kErrorDomain = "IPCCore.IPCClient";

    using Configuration = IPCClientConfiguration;
    // Runs after every successful handshake; see `didEstablishConnectionHandlers`.
    using ConnectionEstablishedHandler = std::function<platform::concurrency::Task<void>()>;

    // Where a client connects.
    class ConnectionInfo {
    public:
        static ConnectionInfo machName(std::string name) { return ConnectionInfo(std::move(name), nullptr); }
        // The client holds `server` strongly.
        static ConnectionInfo localServer(std::shared_ptr<IPCServer> server)
        {
            return ConnectionInfo(std::nullopt, std::move(server));
        }

        // The service name; none for a local server.
        const std::optional<std::string>& machServiceName() const { return m_machServiceName; }
        // The in-process server; none for a named service.
        const std::shared_ptr<IPCServer>& server() const { return m_server; }
        bool isLocalServer() const { return m_server != nullptr; }

    private:
        ConnectionInfo(std::optional<std::string> machServiceName, std::shared_ptr<IPCServer> server)
            : m_machServiceName(std::move(machServiceName))
            , m_server(std::move(server))
        {
        }

        std::optional<std::string> m_machServiceName;
        std::shared_ptr<IPCServer> m_server;
    };

    // A new client with the default configuration. Registers the library's
    // value types, then registers each of `requestDomainDescriptors`
    // followed by the two built-in descriptors (connectivity, events), in
    // that order and repeats included, into the client; never calls their
    // `setup`. Logs through the sub-logger "xpc-client" of `logger`. With
    // `ShouldStart::yes` it starts connecting before it returns. Never
    // fails: the connection is made asynchronously.
    static std::shared_ptr<IPCClient> create(ConnectionInfo connectionInfo, ShouldStart shouldStart,
        std::shared_ptr<Tracewell::Logger> logger, std::vector<AnyRequestDomainDescriptor> requestDomainDescriptors = {});
    static std::shared_ptr<IPCClient> create(std::string machName, ShouldStart shouldStart,
        std::shared_ptr<Tracewell::Logger> logger, std::vector<AnyRequestDomainDescriptor> requestDomainDescriptors = {});

    ~IPCClient() override;

    const ConnectionInfo& connectionInfo() const { return m_connectionInfo; }
    IPCClientConfiguration configuration() const override;
    void setConfiguration(IPCClientConfiguration configuration) override;
    const std::shared_ptr<Tracewell::Logger>& logger() const { return m_logger; }

    // The given descriptors, then the two built-in ones.
    const std::vector<AnyRequestDomainDescriptor>& requestDomainDescriptorTypes() const
    {
        return m_requestDomainDescriptorTypes;
    }
    // The `domainNameString` of every listed descriptor.
    const std::set<std::string>& requestDomainTypesStringNames() const { return m_requestDomainTypesStringNames; }

    // Begins a new connection attempt, with a new connection and a new
    // handshake, whatever the current state; returns at once. Of attempts
    // that overlap, the one started last is the client's: an earlier one
    // that has not sent its connection out yet never does, and the
    // handshake of an earlier one counts for nothing.
    void start();

    using IPCClientProtocol::addHandler;
    using IPCClientProtocol::perform;

    // Performs a request whose serving side reports progress: `progress` is
    // called with the request's initial progress, if it has one, before
    // anything else, and then with every value the server reports for this
    // request (and no other), awaited each time. What `progress` throws is
    // logged; it fails neither the request nor the server's report. The progress subscription
    // lasts exactly as long as the request. Fails as `perform` does, and with
    // the errors of subscribing to the progress events.
    template<IPCRequestWithProgressInfo R>
    platform::concurrency::Task<typename R::Response> perform(R request,
        std::function<platform::concurrency::Task<void>(typename R::Progress)> progress,
        std::optional<double> timeout = std::nullopt,
        std::optional<platform::concurrency::TaskPriority> priority = std::nullopt);

    // The same in a task of its own; `completion` is called once, on that
    // task's thread, with the response or the error.
    template<IPCRequestWithProgressInfo R>
    void perform(R request, std::function<platform::concurrency::Task<void>(typename R::Progress)> progress,
        std::optional<double> timeout, std::optional<platform::concurrency::TaskPriority> priority,
        Completion<typename R::Response> completion);

    // Runs `operation` with a group progress that every request it performs
    // (in its own task or in tasks created inside it) joins as a child of
    // 1000 units. Without `expectedTaskCount` the total starts at 0 and
    // grows by 1000 per request; with n it is n x 1000 from the start. A
    // count whose product with 1000 does not fit a 64-bit count fails before
    // the operation runs (domain `kErrorDomain`, code 1). Returns the
    // operation's value or throws its error.
    template<typename T>
    platform::concurrency::Task<T> withProgress(std::optional<std::int64_t> expectedTaskCount,
        std::function<platform::concurrency::Task<T>(std::shared_ptr<platform::progress::Progress>)> operation);

    // The same in a task of its own; `completion` is called once, on that
    // task's thread, with the operation's value or its error.
    template<typename T>
    void withProgress(std::optional<std::int64_t> expectedTaskCount,
        std::function<platform::concurrency::Task<T>(std::shared_ptr<platform::progress::Progress>)> operation,
        Completion<T> completion);

    // `XPCClientInputInterface`: one event envelope from the server, on the
    // connection's strand. Decodes it and hands it to the event engine in a
    // task of its own, started once the tasks of the envelopes before it
    // have begun (see detail/InOrderStarts.h), so that handlers see the
    // events in the order they came; `callback` is called once, from that
    // task, with no error or with the engine's error, or at once with the
    // decoding error. Failures are logged.
    void handleEvent(platform::foundation::Data value, Callback callback) override;

    // The time-out of `request` when the call gives none: its preferred one,
    // else its domain descriptor's default, else `requestTimeout`.
    double timeout(const AnyIPCRequest& request) const;

    // The server's proxy on the current connection. Throws `NoConnection`
    // without a connection, the transport's error when the connection can no
    // longer carry calls, `ProxyTypeMismatch` for a proxy of another kind.
    std::shared_ptr<XPCServerInputInterface> remoteServerProxy();

    // `IPCClientProtocol`.
    platform::concurrency::Task<platform::foundation::Data> performRequest(AnyIPCRequest request,
        std::optional<double> timeout, std::optional<platform::concurrency::TaskPriority> priority) override;
    platform::concurrency::Task<SubscriptionToken> addEventHandler(AnyEventHandler handler) override;

    // `EventSubscriptionEngine::Client`.
    std::uint64_t currentConnectionGeneration() const override;
    platform::concurrency::Task<bool> performSubscriptionUpdate(
        std::uint64_t generation, UpdateEventSubscriptionsRequest request) override;

    const std::shared_ptr<EventSubscriptionEngine>& eventSubscriptionEngine() const { return m_eventSubscriptionEngine; }

    // Whether the current connection is established: its handshake
    // succeeded and its end has not been reported.
    platform::concurrency::Task<bool> isConnected();

private:
    friend class Exposed<IPCClient>;

    struct CurrentConnection {
        std::shared_ptr<platform::xpc::Connection> connection {};
        std::uint64_t generation = 0;
        // Made at the first request and kept for the connection's others.
        std::shared_ptr<XPCServerInputInterface> proxy {};
    };
    enum class ConnectionEnd { interrupted, invalidated };

    IPCClient(ConnectionInfo connectionInfo, std::shared_ptr<Tracewell::Logger> logger,
        std::vector<AnyRequestDomainDescriptor> requestDomainDescriptors);

    std::shared_ptr<IPCClient> sharedSelf();
    std::weak_ptr<IPCClient> weakSelf();

    // Whether requests may go at once: the state, which the connection
    // expectation follows a moment later, says established.
    bool isEstablishedNow() const;
    // Waits, bounded by the connection time-out, for an established connection.
    platform::concurrency::Task<void> waitForConnection();
    // `performRequest`, answering with the response the generation of the
    // connection that carried the request (see `currentConnectionGeneration`).
    platform::concurrency::Task<std::pair<platform::foundation::Data, std::uint64_t>> performRequestOverConnection(
        AnyIPCRequest request, std::optional<double> timeout, std::optional<platform::concurrency::TaskPriority> priority);
    // Sends `request` bounded by `timeout`, through `proxy` or else the
    // current connection's proxy, and returns the reply.
    platform::concurrency::Task<platform::foundation::Data> send(AnyIPCRequest request, double timeout,
        std::optional<platform::concurrency::TaskPriority> priority,
        std::optional<platform::foundation::UUID> progressIdentifier,
        std::shared_ptr<XPCServerInputInterface> proxy);

    void beginConnecting(std::uint64_t generation);
    platform::concurrency::Task<void> connect(std::uint64_t generation);
    std::shared_ptr<platform::xpc::Connection> makeConnection(std::uint64_t generation);
    platform::concurrency::Task<void> updateConnectionExpectation();
    void performHandshake(std::uint64_t generation);
    static platform::concurrency::Task<void> handshake(std::weak_ptr<IPCClient> weakClient, std::uint64_t generation);
    platform::concurrency::Task<void> connectionDidEstablish(std::uint64_t generation);
    void observeServerStart();
    void serverDidStart();
    static void connectionDidEnd(const std::weak_ptr<IPCClient>& weakClient,
        const std::shared_ptr<Tracewell::Logger>& logger, std::uint64_t generation, ConnectionEnd end);
    void connectionLost(std::uint64_t generation);
    static platform::concurrency::Task<void> retryAfterDelay(
        std::weak_ptr<IPCClient> weakClient, std::shared_ptr<Tracewell::Logger> logger, std::uint64_t retry);
    static platform::concurrency::Task<void> retryAfterServerStart(std::weak_ptr<IPCClient> weakClient, std::uint64_t retry);
    // Takes the retry if it is still the pending one; the generation of the
    // attempt that it begins, if any.
    std::optional<std::uint64_t> takeDueRetry(std::uint64_t retry);
    void storeRetryTask(std::uint64_t retry, platform::concurrency::TaskHandle<void> task);
    bool isCurrentConnection(std::uint64_t generation) const;
    bool isEstablished(std::uint64_t generation) const;
    // The proxy of the current connection together with its generation.
    std::pair<std::shared_ptr<XPCServerInputInterface>, std::uint64_t> currentServerProxy();

    std::vector<ConnectionEstablishedHandler> didEstablishConnectionHandlers() const;
    void setDidEstablishConnectionHandlers(std::vector<ConnectionEstablishedHandler> handlers);

    static std::shared_ptr<AutoIncrementingProgress> makeGroupProgress(std::optional<std::int64_t> expectedTaskCount);
    template<typename T>
    static platform::concurrency::Task<T> runWithProgress(
        std::function<platform::concurrency::Task<T>(std::shared_ptr<platform::progress::Progress>)> operation,
        std::shared_ptr<platform::progress::Progress> progress);
    template<typename P>
    static platform::concurrency::Task<void> forwardProgress(std::function<platform::concurrency::Task<void>(P)> progress,
        std::shared_ptr<Tracewell::Logger> logger, RequestProgressEvent<P> event);

    const ConnectionInfo m_connectionInfo;
    const std::shared_ptr<Tracewell::Logger> m_logger;
    const std::vector<AnyRequestDomainDescriptor> m_requestDomainDescriptorTypes;
    const std::set<std::string> m_requestDomainTypesStringNames;
    // Fulfilled while a handshake has succeeded on the current connection.
    Expectation m_connectionExpectation;
    const std::shared_ptr<EventSubscriptionEngine> m_eventSubscriptionEngine;
    const std::shared_ptr<detail::InOrderStarts> m_eventHandlingStarts;

    mutable std::mutex m_mutex;
    IPCClientConfiguration m_configuration; // guarded by m_mutex
    // Where the connection stands: the one owner of the current generation,
    // its phase and the pending retry.
    detail::ConnectionStateMachine m_state; // guarded by m_mutex
    // The current attempt's connection once it has been made.
    CurrentConnection m_connection; // guarded by m_mutex
    bool m_isObservingServerStart = false; // guarded by m_mutex
    std::optional<platform::notifications::DistributedNotificationCenter::Observer> m_serverStartObserver; // guarded by m_mutex
    // The pending retry's task, with the retry's identifier.
    std::optional<std::pair<std::uint64_t, platform::concurrency::TaskHandle<void>>> m_retryTask; // guarded by m_mutex
    std::optional<platform::concurrency::TaskHandle<void>> m_establishConnectionTask; // guarded by m_mutex
    std::vector<ConnectionEstablishedHandler> m_didEstablishConnectionHandlers; // guarded by m_mutex
};

// An in-process client of `server`, started at once, that logs through the
// sub-logger "direct-client" of `logger` and lists the descriptor of every
// domain the server serves. It reaches the server only while the server is
// started. The caller owns it.
std::shared_ptr<IPCClientProtocol> directClient(
    const std::shared_ptr<IPCServer>& server, const std::shared_ptr<Tracewell::Logger>& logger);

// Template definitions.

template<IPCRequestWithProgressInfo R>
platform::concurrency::Task<typename R::Response> IPCClient::perform(R request,
    std::function<platform::concurrency::Task<void>(typename R::Progress)> progress, std::optional<double> timeout,
    std::optional<platform::concurrency::TaskPriority> priority)
{
    using Progress = typename R::Progress;
    auto self = sharedSelf();
    if (auto initial = initialProgress(request)) {
        auto reporting = forwardProgress(progress, m_logger, RequestProgressEvent<Progress> { std::move(*initial) });
        co_await std::move(reporting);
    }
    if (!isEstablishedNow())
        co_await waitForConnection();

    auto erased = AnyIPCRequest::make(request);
    double resolvedTimeout = timeout.value_or(this->timeout(erased));
    auto progressIdentifier = platform::foundation::UUID::random();
    std::function<platform::concurrency::Task<void>(RequestProgressEvent<Progress>)> handler
        = [progress, logger = m_logger](RequestProgressEvent<Progress> event) {
              return forwardProgress(progress, logger, std::move(event));
          };
    // Arguments are named before their co_await: g++ 12 mishandles some
    // temporaries inside co_await expressions (see Task.h).
    auto registration = AnyEventHandler::make<RequestProgressEvent<Progress>>(
        std::nullopt, progressIdentifier, std::nullopt, std::move(handler));
    platform::foundation::Data response;
    {
        // The token lives in this scope, not in a task-local value that the
        // request's own tasks would copy and keep: the subscription ends
        // exactly with the request, whatever its outcome.
        SubscriptionToken token = co_await addEventHandler(std::move(registration));
        auto sending = send(std::move(erased), resolvedTimeout, priority, progressIdentifier, nullptr);
        response = co_await std::move(sending);
    }
    co_return Coders::xpcDecoder().decode<typename R::Response>(response);
}

template<IPCRequestWithProgressInfo R>
void IPCClient::perform(R request, std::function<platform::concurrency::Task<void>(typename R::Progress)> progress,
    std::optional<double> timeout, std::optional<platform::concurrency::TaskPriority> priority,
    Completion<typename R::Response> completion)
{
    platform::concurrency::spawnWithCompletion(
        [self = sharedSelf(), request = std::move(request), progress = std::move(progress), timeout, priority]() {
            return self->perform(request, progress, timeout, priority);
        },
        std::move(completion));
}

template<typename T>
platform::concurrency::Task<T> IPCClient::withProgress(std::optional<std::int64_t> expectedTaskCount,
    std::function<platform::concurrency::Task<T>(std::shared_ptr<platform::progress::Progress>)> operation)
{
    std::shared_ptr<platform::progress::Progress> progress = makeGroupProgress(expectedTaskCount);
    auto running = currentParentProgress.withValue(progress, runWithProgress(std::move(operation), progress));
    co_return co_await std::move(running);
}

template<typename T>
void IPCClient::withProgress(std::optional<std::int64_t> expectedTaskCount,
    std::function<platform::concurrency::Task<T>(std::shared_ptr<platform::progress::Progress>)> operation,
    Completion<T> completion)
{
    platform::concurrency::spawnWithCompletion(
        [self = sharedSelf(), expectedTaskCount, operation = std::move(operation)]() {
            return self->withProgress(expectedTaskCount, operation);
        },
        std::move(completion));
}

template<typename T>
platform::concurrency::Task<T> IPCClient::runWithProgress(
    std::function<platform::concurrency::Task<T>(std::shared_ptr<platform::progress::Progress>)> operation,
    std::shared_ptr<platform::progress::Progress> progress)
{
    auto running = operation(std::move(progress));
    co_return co_await std::move(running);
}

template<typename P>
platform::concurrency::Task<void> IPCClient::forwardProgress(std::function<platform::concurrency::Task<void>(P)> progress,
    std::shared_ptr<Tracewell::Logger> logger, RequestProgressEvent<P> event)
{
    // The caller's progress callback never fails the request, nor the
    // server's report: what it throws is logged and the request goes on.
    platform::foundation::ErrorPointer failure;
    try {
        auto reporting = progress(std::move(event.progress));
        co_await std::move(reporting);
    } catch (const std::exception&) {
        failure = platform::foundation::Error::current();
    }
    if (failure && !platform::foundation::isCancellationError(*failure))
        logger->log(*failure, "progress callback failed");
}

} // namespace IPCCore
