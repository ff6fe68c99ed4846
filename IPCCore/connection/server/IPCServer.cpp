#include "IPCCore/connection/server/IPCServer.h"

#include "IPCCore/connection/server/ConnectivityRequestDomain.h"
#include "IPCCore/connection/server/EventsRequestDomain.h"
#include "IPCCore/connection/requests/RequestPayload.h"
#include "IPCCore/connection/server/detail/BoundedClientInput.h"
#include "IPCCore/connection/requests/RequestUnits.h"
#include "IPCCore/model/errors/IPCError.h"
#include "IPCCore/model/errors/IPCTransferrableError.h"
#include "IPCCore/model/RegistrableTypes.h"
#include "IPCCore/model/TypeNames.h"

#include "platform/concurrency/Sleep.h"
#include "platform/concurrency/TaskHandle.h"
#include "platform/foundation/Error.h"
#include "platform/notifications/DistributedNotificationCenter.h"
#include "platform/progress/Progress.h"
#include "platform/xpc/Listener.h"

#include <algorithm>
#include <optional>
#include <utility>

namespace IPCCore {

using platform::concurrency::Result;
using platform::concurrency::Task;
using platform::foundation::Data;
using platform::foundation::Error;
using platform::foundation::ErrorPointer;
using platform::progress::Progress;
using platform::xpc::Connection;
using Tracewell::LogLevel;

namespace {

// The task of one served request, as its progress object's cancellation
// handler reaches it. The task lets go of itself when it ends: the handler
// lives in the progress object, which the task's own context keeps, so a
// handle kept past the end would keep the task, the progress and the server
// alive for ever.
class ServedRequestTask {
public:
    void set(platform::concurrency::TaskHandle<void> task)
    {
        std::lock_guard lock(m_mutex);
        if (!m_finished)
            m_task = std::move(task);
    }

    void finish()
    {
        std::optional<platform::concurrency::TaskHandle<void>> task;
        std::lock_guard lock(m_mutex);
        m_finished = true;
        task = std::exchange(m_task, std::nullopt);
    }

    void cancel()
    {
        std::optional<platform::concurrency::TaskHandle<void>> task;
        {
            std::lock_guard lock(m_mutex);
            task = m_task;
        }
        if (task)
            task->cancel();
    }

private:
    std::mutex m_mutex;
    std::optional<platform::concurrency::TaskHandle<void>> m_task; // guarded by m_mutex
    bool m_finished = false; // guarded by m_mutex
};

} // namespace

std::shared_ptr<IPCServer> IPCServer::create(ConnectionInfo connectionInfo, ShouldStart shouldStart,
    std::vector<std::shared_ptr<RequestDomain>> requestDomains, std::shared_ptr<Tracewell::Logger> logger,
    platform::xpc::PeerPolicy peerPolicy)
{
    std::shared_ptr<IPCServer> server(
        new IPCServer(std::move(connectionInfo), std::move(logger), std::move(peerPolicy)));
    server->initialize(std::move(requestDomains), shouldStart);
    return server;
}

std::shared_ptr<IPCServer> IPCServer::create(std::string machName, ShouldStart shouldStart,
    std::vector<std::shared_ptr<RequestDomain>> requestDomains, std::shared_ptr<Tracewell::Logger> logger,
    platform::xpc::PeerPolicy peerPolicy)
{
    return create(ConnectionInfo::machService(std::move(machName)), shouldStart, std::move(requestDomains),
        std::move(logger), std::move(peerPolicy));
}

IPCServer::IPCServer(ConnectionInfo connectionInfo, std::shared_ptr<Tracewell::Logger> logger,
    platform::xpc::PeerPolicy peerPolicy)
    : m_connectionInfo(std::move(connectionInfo))
    , m_logger(logger->subLogger("xpc-server", {}, true))
    , m_peerPolicy(std::move(peerPolicy))
    , m_connectivityDomain(std::make_shared<ConnectivityRequestDomain>())
    , m_eventsDomain(std::make_shared<EventsRequestDomain>())
{
    registerIPCCoreTypes();
}

void IPCServer::initialize(
    std::vector<std::shared_ptr<RequestDomain>> requestDomains, ShouldStart shouldStart)
{
    requestDomains.push_back(m_connectivityDomain);
    requestDomains.push_back(eventsDomain());
    for (auto& domain : requestDomains)
        registerRequestDomain(std::move(domain));
    if (shouldStart == ShouldStart::yes)
        start();
}

IPCServer::~IPCServer()
{
    // Sleeping watches would otherwise outlive the server by their time-out.
    auto watches = m_handshakeWatches.mutate([](auto& table) { return std::exchange(table, {}); });
    for (auto& [connection, watch] : watches)
        watch.cancel();

    // Never makes a listener just to invalidate it: a server that never
    // listened binds nothing, not even on its way out.
    std::lock_guard lock(m_listenerMutex);
    if (m_listener)
        m_listener->invalidate();
}

std::string IPCServer::dynamicTypeName() const
{
    return platform::foundation::qualifiedTypeName<IPCServer>();
}

void IPCServer::setHandshakeTimeout(std::chrono::milliseconds timeout)
{
    m_handshakeTimeoutMilliseconds.store(timeout.count());
}

void IPCServer::setEventDeliveryLimits(EventDeliveryLimits limits)
{
    m_eventDeliveryLimits.setWrappedValue(limits);
}

EventDeliveryLimits IPCServer::eventDeliveryLimits() const
{
    return m_eventDeliveryLimits.wrappedValue();
}

void IPCServer::registerRequestDomain(std::shared_ptr<RequestDomain> domain)
{
    domain->setServer(shared_from_this());
    auto name = platform::foundation::unqualifiedTypeName(domain->dynamicTypeName());
    m_registeredRequestDomains.mutate([&](auto& table) { table[name] = domain; });
    // Sends go where the subscriptions now go: to the events domain that
    // replaced the server's own, when one is registered later.
    if (auto events = std::dynamic_pointer_cast<EventsRequestDomain>(domain))
        m_eventsDomain.setWrappedValue(std::move(events));
    domain->registerDomainTypes();
    registerIPCCoreTypes();
    m_logger->log(LogLevel::info, "Registered request domain: " + domain->description());
}

std::map<std::string, std::shared_ptr<RequestDomain>> IPCServer::registeredRequestDomains() const
{
    return m_registeredRequestDomains.wrappedValue();
}

platform::xpc::Listener& IPCServer::listener()
{
    // Called with m_listenerMutex held.
    if (!m_listener) {
        m_listener = m_connectionInfo.isLocal()
            ? platform::xpc::Listener::anonymous()
            : platform::xpc::Listener::create(*m_connectionInfo.machServiceName());
        m_listener->setPeerPolicy(m_peerPolicy);
        m_listener->setLogger(m_logger);
        m_listener->setAcceptHandler(
            [weakServer = weak_from_this()](const std::shared_ptr<Connection>& connection) {
                auto server = weakServer.lock();
                return server && server->acceptConnection(connection);
            });
    }
    return *m_listener;
}

platform::xpc::ListenerEndpoint IPCServer::endpoint()
{
    std::lock_guard lock(m_listenerMutex);
    return listener().endpoint();
}

void IPCServer::start()
{
    {
        std::lock_guard lock(m_listenerMutex);
        if (m_started)
            return;
        listener().resume();
        m_started = true;
    }
    postServerDidStartNotification();
    m_logger->log(LogLevel::info, "started");
}

bool IPCServer::isStarted() const
{
    std::lock_guard lock(m_listenerMutex);
    return m_started;
}

void IPCServer::postServerDidStartNotification()
{
    const auto& name = m_connectionInfo.machServiceName();
    if (!name)
        return;
    try {
        platform::notifications::DistributedNotificationCenter::defaultCenter().post(
            std::string(kServerDidStartNotification), std::nullopt,
            { { std::string(kMachServiceNameKey), *name } });
    } catch (const Error& error) {
        m_logger->log(error, std::nullopt);
    }
}

bool IPCServer::acceptConnection(const std::shared_ptr<Connection>& connection)
{
    // The peer policy has already been checked by the listener, before the
    // connection reached us.
    m_logger->log(LogLevel::info,
        "Connection request from process: " + std::to_string(connection->processIdentifier()));
    configureIncomingConnection(connection);
    return true;
}

void IPCServer::configureIncomingConnection(const std::shared_ptr<Connection>& connection)
{
    m_logger->log(LogLevel::info, "establishing feedback for " + connection->description());
    pid_t processIdentifier = connection->processIdentifier();

    // The handlers hold the connection weakly: the server's list owns it, and
    // a connection must not keep itself alive through its own handlers.
    std::weak_ptr<Connection> weakConnection = connection;
    connection->setInterruptionHandler([weakServer = weak_from_this(), weakConnection, processIdentifier] {
        if (auto server = weakServer.lock())
            server->connectionDidEnd(weakConnection, processIdentifier, ConnectionEnd::interrupted);
    });
    connection->setInvalidationHandler([weakServer = weak_from_this(), weakConnection, processIdentifier] {
        if (auto server = weakServer.lock())
            server->connectionDidEnd(weakConnection, processIdentifier, ConnectionEnd::invalidated);
    });
    connection->setExportedObject(XPCServerInputInterface::exported(weak_from_this()));
    connection->setExportedInterface(XPCServerInputInterface::interface());
    connection->setRemoteObjectInterface(XPCClientInputInterface::interface());

    // Listed and given its feedback proxy before it is resumed: its first
    // request may subscribe to events, and subscribers are held weakly
    // through the stored proxy. An end reported early must find it listed.
    m_clientConnections.mutate([&](auto& connections) { connections.push_back(connection); });
    try {
        establishFeedback();
    } catch (const Error& error) {
        m_logger->log(error, std::nullopt);
    }
    watchHandshake(connection);
    connection->resume();
}

void IPCServer::watchHandshake(const std::shared_ptr<Connection>& connection)
{
    auto timeout = std::chrono::milliseconds(m_handshakeTimeoutMilliseconds.load());
    // Held weakly: the watch must keep neither the server nor the connection.
    auto watch = [weakServer = weak_from_this(), weakConnection = std::weak_ptr<Connection>(connection),
                     timeout]() -> Task<void> {
        if (!co_await platform::concurrency::sleepForUnlessCancelled(timeout))
            co_return;
        auto server = weakServer.lock();
        auto connection = weakConnection.lock();
        if (server && connection)
            server->handshakeTimedOut(connection);
    };
    // Started under the table's lock, so that even a watch that ends at once
    // finds itself listed.
    CallerConnection key(connection);
    m_handshakeWatches.mutate(
        [&](auto& watches) { watches.insert_or_assign(key, platform::concurrency::spawn(std::move(watch))); });
}

bool IPCServer::stopWatchingHandshake(const CallerConnection& connection)
{
    auto watch = m_handshakeWatches.mutate([&](auto& watches) {
        std::optional<platform::concurrency::TaskHandle<void>> found;
        if (auto entry = watches.find(connection); entry != watches.end()) {
            found = std::move(entry->second);
            watches.erase(entry);
        }
        return found;
    });
    if (!watch)
        return false;
    watch->cancel();
    return true;
}

void IPCServer::handshakeTimedOut(const std::shared_ptr<Connection>& connection)
{
    // A handshake that completed meanwhile stopped the watch first.
    if (!stopWatchingHandshake(CallerConnection(connection)))
        return;
    m_logger->log(LogLevel::error,
        "closing the connection of PID:" + std::to_string(connection->processIdentifier()) + ": no handshake within "
            + std::to_string(m_handshakeTimeoutMilliseconds.load()) + " ms");
    connection->invalidate();
}

void IPCServer::connectionDidEnd(
    const std::weak_ptr<Connection>& weakConnection, pid_t processIdentifier, ConnectionEnd end)
{
    std::shared_ptr<XPCClientInputInterface> departedProxy;
    if (auto connection = weakConnection.lock()) {
        stopWatchingHandshake(CallerConnection(connection));
        m_clientConnections.mutate([&](auto& connections) { std::erase(connections, connection); });
        CallerConnection key(connection);
        m_feedbackProxies.mutate([&](auto& proxies) {
            if (auto entry = proxies.find(key); entry != proxies.end()) {
                departedProxy = std::move(entry->second);
                proxies.erase(entry);
            }
        });
    }
    // A departed client is neither counted nor sent to any more.
    if (departedProxy)
        eventsDomain()->forgetSubscriber(departedProxy);

    try {
        establishFeedback();
    } catch (const Error& error) {
        m_logger->log(error, std::nullopt);
    }

    auto type = platform::foundation::unqualifiedTypeName(dynamicTypeName());
    auto pid = std::to_string(processIdentifier);
    if (end == ConnectionEnd::interrupted)
        m_logger->log(
            LogLevel::warning, "[" + type + "] client feedback connection for PID:" + pid + " interrupted");
    else
        m_logger->log(
            LogLevel::valuableInfo, "[" + type + "] client feedback connection PID:" + pid + " invalidated.");
}

void IPCServer::establishFeedback()
{
    auto isListed = [&](const std::shared_ptr<Connection>& connection) {
        return m_clientConnections.mutate(
            [&](auto& connections) { return std::ranges::find(connections, connection) != connections.end(); });
    };
    for (const auto& connection : m_clientConnections.wrappedValue()) {
        CallerConnection key(connection);
        auto proxy = feedbackProxy(key);
        m_feedbackProxies.mutate([&](auto& proxies) { proxies.insert_or_assign(key, std::move(proxy)); });
        // A connection that ended meanwhile was unlisted before its proxy
        // was dropped; take back a proxy stored after that.
        if (!isListed(connection))
            m_feedbackProxies.mutate([&](auto& proxies) { proxies.erase(key); });
    }
}

std::shared_ptr<XPCClientInputInterface> IPCServer::feedbackProxy(const CallerConnection& connection)
{
    auto stored = m_feedbackProxies.mutate([&](auto& proxies) -> std::shared_ptr<XPCClientInputInterface> {
        auto entry = proxies.find(connection);
        return entry == proxies.end() ? nullptr : entry->second;
    });
    if (stored)
        return stored;

    // The transport reports a connection that can no longer carry calls
    // through the error handler before it returns the proxy; later errors
    // belong to the calls that fail and are not looked at here.
    auto failure = std::make_shared<Atomic<ErrorPointer>>();
    auto proxy = connection.wrappedConnection()->remoteObjectProxy(
        [failure](const Error& error) { failure->setWrappedValue(std::make_shared<const Error>(error)); });
    if (auto error = failure->wrappedValue())
        Error::raise(error);
    // Held weakly: the proxy lives in the server's table and in the sends
    // under way, and must keep neither the server nor the connection.
    auto exceeded = [weakServer = weak_from_this(), weakConnection = std::weak_ptr(connection.wrappedConnection())](
                        detail::BoundedClientInput::Waiting waiting) {
        if (auto server = weakServer.lock())
            server->closeUnansweringConnection(weakConnection, waiting.events, waiting.bytes, waiting.unanswered);
    };
    // One line for all the deliveries given up on, which fire-and-forget
    // sends then do not log one by one.
    auto dropped = [logger = m_logger, pid = connection.wrappedConnection()->processIdentifier()](std::size_t count) {
        logger->log(LogLevel::error,
            "dropped " + std::to_string(count) + " events to PID:" + std::to_string(pid)
                + " after giving up on it");
    };
    return std::make_shared<detail::BoundedClientInput>(XPCClientInputInterface::remote(std::move(proxy)),
        eventDeliveryLimits(), std::move(exceeded), std::move(dropped));
}

void IPCServer::closeUnansweringConnection(const std::weak_ptr<Connection>& weakConnection,
    std::size_t waitingEvents, std::size_t waitingBytes, std::chrono::milliseconds unanswered)
{
    auto connection = weakConnection.lock();
    if (!connection)
        return;
    auto limits = eventDeliveryLimits();
    m_logger->log(LogLevel::error,
        "closing the connection of PID:" + std::to_string(connection->processIdentifier()) + ": "
            + std::to_string(waitingEvents) + " events (holding " + std::to_string(waitingBytes)
            + " bytes) wait for its answer, and it answered none for " + std::to_string(unanswered.count())
            + " ms; the limits are " + std::to_string(limits.maximumUnacknowledgedEvents) + " events after "
            + std::to_string(limits.answeringWindow.count()) + " ms without an answer, "
            + std::to_string(limits.maximumUnacknowledgedEventsWhileAnswering) + " events, and "
            + std::to_string(limits.maximumUnacknowledgedBytes) + " bytes");
    connection->invalidate();
}

std::vector<std::shared_ptr<Connection>> IPCServer::clientConnections() const
{
    return m_clientConnections.wrappedValue();
}

std::size_t IPCServer::feedbackProxyCount() const
{
    return m_feedbackProxies.wrappedValue().size();
}

void IPCServer::failRequest(const std::exception_ptr& error, const Completion& completion) const
{
    m_logger->log(*Error::from(error), std::nullopt);
    completion(std::nullopt, makeTransferrableError(error));
}

std::shared_ptr<Progress> IPCServer::perform(Data request, Completion completion)
{
    std::shared_ptr<const RequestPayload> payload;
    try {
        payload = std::make_shared<const RequestPayload>(RequestPayload::decode(request));
    } catch (const Error&) {
        failRequest(std::current_exception(), completion);
        return nullptr;
    }
    if (m_logger->logs(LogLevel::verbose))
        m_logger->log(LogLevel::verbose, "Performing request [" + payload->logName());

    // Looked up in place: a copy of the table would cost every request an
    // allocation per registered domain.
    auto domain = m_registeredRequestDomains.mutate([&](auto& table) -> std::shared_ptr<RequestDomain> {
        auto entry = table.find(payload->domain);
        return entry == table.end() ? nullptr : entry->second;
    });
    if (!domain) {
        failRequest(std::make_exception_ptr(IPCError::missingRequestHandler(payload->domain)), completion);
        return nullptr;
    }

    std::optional<CallerConnection> caller;
    if (auto connection = Connection::current())
        caller.emplace(std::move(connection));

    auto progress = Progress::create(kRequestUnitCount);
    auto self = shared_from_this();
    auto served = std::make_shared<ServedRequestTask>();
    auto runRequest
        = [self, domain, payload, progress, served, caller, completion = std::move(completion)]() -> Task<void> {
        std::exception_ptr failure;
        try {
            Data response = co_await domain->perform(*payload);
            if (caller && domain == self->m_connectivityDomain)
                self->stopWatchingHandshake(*caller);
            progress->setCompletedUnitCount(progress->totalUnitCount());
            served->finish();
            completion(std::move(response), nullptr);
            co_return;
        } catch (...) {
            failure = std::current_exception();
        }
        self->m_logger->log(*Error::from(failure), std::nullopt);
        progress->setCompletedUnitCount(progress->totalUnitCount());
        served->finish();
        completion(std::nullopt, makeTransferrableError(failure));
    };
    // The task copies the bindings made on this thread around its creation.
    auto task = currentRequestProgress.withValue(progress, [&] {
        return currentServer.withValue(self, [&] {
            return currentRequestPayload.withValue(payload, [&] {
                return currentCallerConnection.withValue(caller,
                    [&] { return platform::concurrency::spawn(std::move(runRequest), payload->priority); });
            });
        });
    });

    served->set(std::move(task));
    progress->setCancellationHandler([served, weakServer = weak_from_this(), payload] {
        served->cancel();
        if (auto server = weakServer.lock())
            server->m_logger->log(LogLevel::verbose, "Request [" + payload->logName() + "] is cancelled by client.");
    });
    return progress;
}

Task<void> IPCServer::sendPayload(EventPayload payload)
{
    auto domain = eventsDomain();
    co_await domain->sendPayload(std::move(payload));
}

Task<void> IPCServer::sendErased(EnvelopeMaker makeEnvelope)
{
    auto domain = eventsDomain();
    // The event goes once its envelope is made, in a statement of its own:
    // the temporaries of an awaiting expression last until it resumes, and
    // a send may wait long for a client.
    auto payload = std::exchange(makeEnvelope, nullptr)(EventHandlingScenario::waitForHandle);
    co_await domain->sendPayload(std::move(payload));
}

void IPCServer::sendErased(EnvelopeMaker makeEnvelope, SendCompletion completion)
{
    // Handed on, not copied: the task's operation lives as long as the task.
    platform::concurrency::spawnWithCompletion(
        [self = shared_from_this(), makeEnvelope = std::move(makeEnvelope)]() mutable {
            return self->sendErased(std::move(makeEnvelope));
        },
        std::move(completion));
}

void IPCServer::sendAndForgetErased(EnvelopeMaker makeEnvelope)
{
    auto logFailure = [logger = m_logger](const ErrorPointer& error) {
        // Those are counted in the line of the client's give-up.
        if (error && !detail::BoundedClientInput::failedOnlyForGivenUpClients(*error))
            logger->log(*error, std::nullopt);
    };
    // The task ends once every subscriber's connection has the envelope: no
    // task waits for the answers, which only the log line needs, so a
    // client that falls behind costs the server its deliveries alone.
    platform::concurrency::spawn([self = shared_from_this(), makeEnvelope = std::move(makeEnvelope),
                                     logFailure = std::move(logFailure)]() mutable -> Task<void> {
        std::optional<EventPayload> payload;
        try {
            payload = std::exchange(makeEnvelope, nullptr)(EventHandlingScenario::fireAndForget);
        } catch (...) {
            logFailure(Error::current());
            co_return;
        }
        self->eventsDomain()->sendPayload(std::move(*payload), std::move(logFailure));
    });
}

} // namespace IPCCore
