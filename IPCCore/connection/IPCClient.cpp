/*
 * Manages the client's side of a connection to a server, reached either by a Mach service name or
 * in process. `connect` builds a numbered connection, handshakes on it, and marks the client
 * connected. Interruption, invalidation and the server's start announcement schedule new
 * connection attempts. Every callback carries the generation number of its connection, so it
 * ignores work for a connection that has since been replaced. Requests and event handlers wait for
 * that connected state before they go. They are then sent through the current connection's proxy
 * with a resolved time-out.
 */
#include "IPCCore/connection/IPCClient.h"

#include "IPCCore/connection/BuiltInRequestDomains.h"
#include "IPCCore/connection/CancellableValue.h"
#include "IPCCore/connection/HandshakeRequest.h"
#include "IPCCore/connection/IPCServer.h"
#include "IPCCore/connection/RequestPayload.h"
#include "IPCCore/connection/WithTimeout.h"
#include "IPCCore/model/Atomic.h"
#include "IPCCore/model/IPCError.h"
#include "IPCCore/model/RegistrableTypes.h"

#include "platform/concurrency/CurrentTask.h"
#include "platform/concurrency/Sleep.h"
#include "platform/foundation/CancellationError.h"
#include "platform/foundation/DoubleDescription.h"
#include "platform/foundation/Error.h"
#include "platform/xpc/Connection.h"

#include <tuple>

namespace IPCCore {

using platform::concurrency::spawn;
using platform::concurrency::Task;
using platform::concurrency::TaskHandle;
using platform::concurrency::TaskPriority;
using platform::foundation::Data;
using platform::foundation::Error;
using platform::foundation::ErrorPointer;
using platform::foundation::UUID;
using platform::xpc::Connection;
using Tracewell::LogLevel;

namespace {

// The pause of five seconds that `retryAfterDelay` waits after a lost connection before it calls
// `start` again.
constexpr std::uint64_t kRetryDelayNanoseconds = 5'000'000'000;
// Progress units given to each expected request, so an expected count of 3 gives a group total of
// 3000.
constexpr std::int64_t kRequestUnitCount = 1000;

std::vector<AnyRequestDomainDescriptor> withBuiltInDescriptors(std::vector<AnyRequestDomainDescriptor> descriptors)
{
    // Built-in domains go after the caller's, so the caller's descriptors keep their order at the
    // front.
    for (auto& descriptor : builtInRequestDomainDescriptors())
        descriptors.push_back(std::move(descriptor));
    return descriptors;
}

std::set<std::string> domainNames(const std::vector<AnyRequestDomainDescriptor>& descriptors)
{
    // A set, so duplicate domain names appear once and come out sorted.
    std::set<std::string> names;
    for (const auto& descriptor : descriptors)
        names.insert(descriptor.domainNameString());
    return names;
}

} // namespace

std::shared_ptr<IPCClient> IPCClient::create(ConnectionInfo connectionInfo, ShouldStart shouldStart,
    std::shared_ptr<Tracewell::Logger> logger, std::vector<AnyRequestDomainDescriptor> requestDomainDescriptors)
{
    std::shared_ptr<IPCClient> client(
        new IPCClient(std::move(connectionInfo), std::move(logger), std::move(requestDomainDescriptors)));
    // Registration and `setClient` need the finished `shared_ptr`, so they run here rather than in
    // the constructor.
    for (const auto& descriptor : client->m_requestDomainDescriptorTypes)
        descriptor.registerType(*client);
    client->m_eventSubscriptionEngine->setClient(client);
    if (shouldStart == ShouldStart::yes)
        client->start();
    return client;
}

std::shared_ptr<IPCClient> IPCClient::create(std::string machName, ShouldStart shouldStart,
    std::shared_ptr<Tracewell::Logger> logger, std::vector<AnyRequestDomainDescriptor> requestDomainDescriptors)
{
    return create(ConnectionInfo::machName(std::move(machName)), shouldStart, std::move(logger),
        std::move(requestDomainDescriptors));
}

IPCClient::IPCClient(ConnectionInfo connectionInfo, std::shared_ptr<Tracewell::Logger> logger,
    std::vector<AnyRequestDomainDescriptor> requestDomainDescriptors)
    : m_connectionInfo(std::move(connectionInfo))
    , m_logger(logger->subLogger("xpc-client", {}, true))
    , m_requestDomainDescriptorTypes(withBuiltInDescriptors(std::move(requestDomainDescriptors)))
    , m_requestDomainTypesStringNames(domainNames(m_requestDomainDescriptorTypes))
    , m_eventSubscriptionEngine(EventSubscriptionEngine::create(m_logger))
{
    // Runs once for each client built, before any connection exists.
    registerIPCCoreTypes();
}

IPCClient::~IPCClient()
{
    std::optional<platform::notifications::DistributedNotificationCenter::Observer> observer;
    std::shared_ptr<Connection> connection;
    {
        std::lock_guard lock(m_mutex);
        observer = std::move(m_serverStartObserver);
        connection = std::move(m_connection.connection);
    }
    // Outside the lock: removing an observer waits for a running call of its block.
    observer.reset();
    // The weak pointers held by the connection's handlers can no longer be locked here. An
    // invalidation this call causes therefore only logs in `connectionDidEnd` and schedules no
    // reconnect.
    if (connection)
        connection->invalidate();
}

std::shared_ptr<IPCClient> IPCClient::sharedSelf()
{
    // Needs the client to be owned by a `shared_ptr`; `create` ensures this before any other
    // method can run.
    return std::static_pointer_cast<IPCClient>(shared_from_this());
}

std::weak_ptr<IPCClient> IPCClient::weakSelf()
{
    return sharedSelf();
}

IPCClientConfiguration IPCClient::configuration() const
{
    std::lock_guard lock(m_mutex);
    return m_configuration;
}

void IPCClient::setConfiguration(IPCClientConfiguration configuration)
{
    std::lock_guard lock(m_mutex);
    m_configuration = configuration;
}

std::vector<IPCClient::ConnectionEstablishedHandler> IPCClient::didEstablishConnectionHandlers() const
{
    std::lock_guard lock(m_mutex);
    return m_didEstablishConnectionHandlers;
}

void IPCClient::setDidEstablishConnectionHandlers(std::vector<ConnectionEstablishedHandler> handlers)
{
    std::lock_guard lock(m_mutex);
    m_didEstablishConnectionHandlers = std::move(handlers);
}

Task<bool> IPCClient::isConnected()
{
    // Keeps the client alive across the suspension.
    auto self = sharedSelf();
    co_return co_await m_connectionExpectation.isFulFilled();
}

// Connecting.

void IPCClient::start()
{
    // The task holds a strong reference, so the client lives until this connection attempt ends.
    auto connectTask = [self = sharedSelf()]() -> Task<void> { co_await self->connect(); };
    spawn(std::move(connectTask), TaskPriority::high);
}

Task<void> IPCClient::connect()
{
    // Failures are only logged; no retry is scheduled from here.
    try {
        CurrentConnection made = co_await makeConnection();
        auto generation = made.generation;
        CurrentConnection replaced;
        {
            std::lock_guard lock(m_mutex);
            replaced = std::exchange(m_connection, std::move(made));
        }
        // The replaced connection is released here, outside the lock; it
        // closes without running its handlers.
        replaced = {};
        // Takes the generation just stored. If another attempt replaces `m_connection` before this
        // runs, the handshake sees a different current generation and stops.
        performHandshake(generation);
        observeServerStart();
    } catch (const std::exception& error) {
        m_logger->log(error, std::nullopt);
    }
}

Task<IPCClient::CurrentConnection> IPCClient::makeConnection()
{
    // Marks the client as not connected before anything else, so new requests wait for this
    // attempt's handshake instead of using the old state.
    co_await m_connectionExpectation.setFulfilled(false);
    std::uint64_t generation;
    {
        std::lock_guard lock(m_mutex);
        // Each attempt gets a number one higher than the last. The end handlers below compare it
        // with the current connection to ignore connections that were replaced.
        generation = ++m_lastConnectionGeneration;
    }
    auto connection = m_connectionInfo.isLocalServer() ? Connection::create(m_connectionInfo.server()->endpoint())
                                                       : Connection::create(*m_connectionInfo.machServiceName());
    auto weakClient = weakSelf();
    auto logger = m_logger;
    connection->setInterruptionHandler([weakClient, logger, generation] {
        connectionDidEnd(weakClient, logger, generation, ConnectionEnd::interrupted);
    });
    connection->setInvalidationHandler([weakClient, logger, generation] {
        connectionDidEnd(weakClient, logger, generation, ConnectionEnd::invalidated);
    });
    connection->setExportedObject(XPCClientInputInterface::exported(weakClient));
    connection->setExportedInterface(XPCClientInputInterface::interface());
    connection->setRemoteObjectInterface(XPCServerInputInterface::interface());
    connection->setLogger(m_logger);
    // Resumed only after all handlers and interfaces are set, so no message or end arrives before
    // they are in place.
    connection->resume();
    co_return CurrentConnection { std::move(connection), generation };
}

void IPCClient::performHandshake(std::uint64_t generation)
{
    m_logger->log(LogLevel::verbose, "Sending handshake request");
    auto handshakeTask = [weakClient = weakSelf(), generation]() { return handshake(weakClient, generation); };
    auto task = spawn(std::move(handshakeTask));
    std::optional<TaskHandle<void>> cancelled;
    {
        // The connection and its handshake task are replaced together: an
        // attempt that stored its connection first must not keep its
        // handshake task after a later attempt has stored its own.
        std::lock_guard lock(m_mutex);
        if (m_connection.generation == generation)
            cancelled = std::exchange(m_establishConnectionTask, task);
        else
            cancelled = task;
    }
    // Cancelled outside the lock. Either the replaced attempt's task is cancelled, or this task is
    // when its connection is no longer current.
    if (cancelled)
        cancelled->cancel();
}

Task<void> IPCClient::handshake(std::weak_ptr<IPCClient> weakClient, std::uint64_t generation)
{
    std::shared_ptr<Tracewell::Logger> logger;
    ErrorPointer failure;
    try {
        std::shared_ptr<XPCServerInputInterface> proxy;
        HandshakeRequest request;
        {
            // Held only while the request is made: a server that never
            // answers must not keep the client alive.
            auto client = weakClient.lock();
            if (!client)
                co_return;
            logger = client->m_logger;
            request.clientInfo.registeredRequestDomains = domainNames(client->m_requestDomainDescriptorTypes);
            std::uint64_t current;
            std::tie(proxy, current) = client->currentServerProxy();
            // Stops when a newer connection replaced this one between connect and now; that
            // attempt runs its own handshake.
            if (current != generation)
                co_return;
        }
        co_await IPCCore::perform(std::move(proxy), std::move(request), TaskPriority::high);
        // A later `performHandshake` cancels this task; stopping here keeps a replaced attempt
        // from marking the client connected.
        if (platform::concurrency::isCancelled())
            co_return;
        auto client = weakClient.lock();
        if (!client)
            co_return;
        co_await client->connectionDidEstablish(generation);
    } catch (...) {
        failure = Error::current();
    }
    // Cancellations and `ConnectionRefused` (a dropped reply, which also ends the connection and
    // schedules a reconnect) go unlogged.
    if (!failure || platform::foundation::isCancellationError(*failure)
        || isIPCErrorWithType<IPCError::ConnectionRefused>(*failure))
        co_return;
    // Nothing is logged once the client is gone, since its failure no longer concerns anyone.
    if (logger && !weakClient.expired())
        logger->log(*failure, std::nullopt);
}

Task<void> IPCClient::connectionDidEstablish(std::uint64_t generation)
{
    {
        // A handshake on a connection that has been replaced meanwhile says
        // nothing about the current one.
        std::lock_guard lock(m_mutex);
        if (m_connection.generation != generation)
            co_return;
        // Records that this generation passed its handshake; `performSubscriptionUpdate` refuses
        // any generation without this mark.
        m_handshakenConnectionGeneration = generation;
    }
    // A new connection has no subscriptions on the server: tell it all of
    // them before the waiting requests go, so that no event they cause is
    // missed.
    try {
        co_await m_eventSubscriptionEngine->syncSubscriptions();
    } catch (const std::exception& error) {
        if (!platform::foundation::isCancellationError(std::current_exception()))
            m_logger->log(error, std::nullopt);
    }
    // A sync that ran long may outlast its connection; in that case the client stays not connected
    // for the newer attempt to finish.
    if (platform::concurrency::isCancelled() || !isCurrentConnection(generation))
        co_return;
    // Only now do waiting requests and `addEventHandler` calls go ahead.
    co_await m_connectionExpectation.setFulfilled(true);
    auto handlers = didEstablishConnectionHandlers();
    // The handlers are copied and awaited one by one in list order. One that throws ends the loop:
    // the error reaches `handshake`, which logs it, and the success line is not written.
    for (const auto& handler : handlers)
        co_await handler();
    m_logger->log(LogLevel::valuableInfo, "✅ connection established");
}

void IPCClient::observeServerStart()
{
    // A local server has no Mach service to announce, so no observer is added.
    if (m_connectionInfo.isLocalServer())
        return;
    {
        std::lock_guard lock(m_mutex);
        if (m_isObservingServerStart)
            return;
        // Set before the observer is added, so two connection attempts that run at once add only
        // one observer for the client's lifetime.
        m_isObservingServerStart = true;
    }
    auto observer = platform::notifications::DistributedNotificationCenter::defaultCenter().addObserver(
        std::string(IPCServer::kServerDidStartNotification),
        [weakClient = weakSelf(), serviceName = *m_connectionInfo.machServiceName()](
            const platform::notifications::Notification& notification) {
            auto client = weakClient.lock();
            if (!client)
                return;
            const std::string* startedService = notification.string(IPCServer::kMachServiceNameKey);
            // Announcements from other services are ignored.
            if (!startedService || *startedService != serviceName)
                return;
            client->serverDidStart();
        });
    std::lock_guard lock(m_mutex);
    m_serverStartObserver = std::move(observer);
}

void IPCClient::serverDidStart()
{
    auto retryTask = [weakClient = weakSelf()]() { return retryAfterServerStart(weakClient); };
    // Replaces any pending delayed retry, so one announcement and one lost connection never both
    // start a connection.
    replaceRetryTask(spawn(std::move(retryTask)));
}

Task<void> IPCClient::retryAfterServerStart(std::weak_ptr<IPCClient> weakClient)
{
    auto client = weakClient.lock();
    // Does nothing if a connection was established meanwhile.
    if (!client || co_await client->m_connectionExpectation.isFulFilled())
        co_return;
    client->m_logger->log(LogLevel::valuableInfo, "🐣 retrying server connection after receive serverDidStart notification.");
    client->start();
}

void IPCClient::connectionDidEnd(const std::weak_ptr<IPCClient>& weakClient,
    const std::shared_ptr<Tracewell::Logger>& logger, std::uint64_t generation, ConnectionEnd end)
{
    auto client = weakClient.lock();
    // A replaced connection must not reset a healthy one.
    if (client && !client->isCurrentConnection(generation))
        return;
    // Logged even when the client is gone, so the destructor's invalidation still leaves a line.
    logger->log(LogLevel::valuableInfo,
        end == ConnectionEnd::interrupted ? "server connection interrupted." : "server connection invalidated.");
    if (!client)
        return;
    // The reconnect runs as a task, outside the transport's handler callback.
    auto reconnectTask = [weakClient, logger, generation]() { return reconnect(weakClient, logger, generation); };
    spawn(std::move(reconnectTask));
}

Task<void> IPCClient::reconnect(
    std::weak_ptr<IPCClient> weakClient, std::shared_ptr<Tracewell::Logger> logger, std::uint64_t generation)
{
    auto client = weakClient.lock();
    // Checked again, since a new connection may have been stored between the end and this task.
    if (!client || !client->isCurrentConnection(generation))
        co_return;
    // Requests from now on wait for the next connection instead of using the dead one.
    co_await client->m_connectionExpectation.setFulfilled(false);
    auto retryTask = [weakClient, logger]() { return retryAfterDelay(weakClient, logger); };
    client->replaceRetryTask(spawn(std::move(retryTask)));
}

Task<void> IPCClient::retryAfterDelay(std::weak_ptr<IPCClient> weakClient, std::shared_ptr<Tracewell::Logger> logger)
{
    if (weakClient.expired())
        co_return;
    bool slept = false;
    try {
        co_await platform::concurrency::sleepNanoseconds(kRetryDelayNanoseconds);
        slept = true;
    } catch (const platform::foundation::CancellationError&) {
        // A newer loss or a start announcement replaced this retry.
    }
    // A cancelled sleep means another retry took this one's place, so this one stops.
    if (!slept || platform::concurrency::isCancelled())
        co_return;
    auto client = weakClient.lock();
    if (!client || co_await client->m_connectionExpectation.isFulFilled())
        co_return;
    logger->log(LogLevel::warning, "⌛️ retrying server connection after 5s delay.");
    // `start` makes a whole new connection with the next generation number.
    client->start();
}

void IPCClient::replaceRetryTask(TaskHandle<void> task)
{
    std::optional<TaskHandle<void>> previous;
    {
        std::lock_guard lock(m_mutex);
        // At most one retry task is pending at any time; the one it replaces is cancelled outside
        // the lock.
        previous = std::exchange(m_retryTask, std::move(task));
    }
    if (previous)
        previous->cancel();
}

bool IPCClient::isCurrentConnection(std::uint64_t generation) const
{
    std::lock_guard lock(m_mutex);
    // False after the destructor has taken the connection, even when the generation matches.
    return m_connection.connection && m_connection.generation == generation;
}

std::uint64_t IPCClient::currentConnectionGeneration() const
{
    std::lock_guard lock(m_mutex);
    return m_connection.generation;
}

std::pair<std::shared_ptr<XPCServerInputInterface>, std::uint64_t> IPCClient::currentServerProxy()
{
    CurrentConnection current;
    {
        std::lock_guard lock(m_mutex);
        current = m_connection;
    }
    if (!current.connection)
        throw IPCError::noConnection();
    // The transport reports a connection that can no longer carry calls
    // before it returns the proxy; later errors belong to the calls that
    // fail, which learn of them through their dropped replies.
    auto failure = std::make_shared<Atomic<ErrorPointer>>();
    auto proxy = current.connection->remoteObjectProxy(
        [failure](const Error& error) { failure->setWrappedValue(std::make_shared<const Error>(error)); });
    if (auto error = failure->wrappedValue())
        Error::raise(error);
    return { XPCServerInputInterface::remote(std::move(proxy)), current.generation };
}

std::shared_ptr<XPCServerInputInterface> IPCClient::remoteServerProxy()
{
    return currentServerProxy().first;
}

// Requests.

double IPCClient::timeout(const AnyIPCRequest& request) const
{
    // Resolution order is the request's own time-out, then its domain's default, then the client
    // configuration. A request without its own time-out in a domain whose default is 30 gets 30.
    if (request.preferredTimeout)
        return *request.preferredTimeout;
    if (request.defaultRequestTimeout)
        return *request.defaultRequestTimeout;
    return configuration().requestTimeout;
}

Task<void> IPCClient::waitForConnection()
{
    double connectionTimeout = configuration().connectionTimeout;
    auto timedOut = IPCError::connectionTimedOut(connectionTimeout);
    // Throws `connectionTimedOut` if no handshake finishes within the configured connection
    // time-out.
    co_await m_connectionExpectation.wait(connectionTimeout, std::move(timedOut));
}

Task<Data> IPCClient::performRequest(
    AnyIPCRequest request, std::optional<double> timeout, std::optional<TaskPriority> priority)
{
    auto self = sharedSelf();
    co_await waitForConnection();
    // A time-out passed by the caller wins over the request's own resolution.
    double resolvedTimeout = timeout.value_or(this->timeout(request));
    co_return co_await send(std::move(request), resolvedTimeout, priority, std::nullopt, nullptr);
}

Task<Data> IPCClient::send(AnyIPCRequest request, double timeout, std::optional<TaskPriority> priority,
    std::optional<UUID> progressIdentifier, std::shared_ptr<XPCServerInputInterface> proxy)
{
    // A caller cancelled already (its connection wait passed at once) sends
    // nothing: the request task would otherwise race its own cancellation.
    platform::concurrency::checkCancellation();
    // Built before `request` is moved into the operation, because the message needs its
    // description.
    auto timedOut = IPCError::requestTimedOut(
        request.description() + ", timeout: " + platform::foundation::doubleDescription(timeout));
    auto operation = [self = sharedSelf(), request = std::move(request), priority, progressIdentifier,
                         proxy = std::move(proxy)]() -> Task<Data> {
        std::string line = "performing request: " + request.description();
        if (progressIdentifier)
            line += ", progress identifier: " + progressIdentifier->uuidString();
        self->m_logger->log(LogLevel::info, line);
        // Without a given proxy, the current connection's proxy is fetched when the operation
        // runs, not when the request was queued.
        auto server = proxy ? proxy : self->remoteServerProxy();
        auto payload = RequestPayload::make(request, priority, progressIdentifier);
        co_return co_await sendPayload(std::move(server), std::move(payload));
    };
    // The time-out covers the proxy lookup, the send and the wait for the reply.
    auto task = withTimeout(std::nullopt, timeout, std::move(timedOut), std::move(operation));
    co_return co_await cancellableValue(std::move(task));
}

Task<bool> IPCClient::performSubscriptionUpdate(std::uint64_t generation, UpdateEventSubscriptionsRequest request)
{
    auto self = sharedSelf();
    {
        std::lock_guard lock(m_mutex);
        // Generation and handshake are checked under one lock. An update for a replaced or not yet
        // handshaken connection returns false without sending.
        if (m_connection.generation != generation || m_handshakenConnectionGeneration != generation)
            co_return false;
    }
    // The proxy comes with its own generation, so the update cannot go through a connection stored
    // after the check above.
    auto [proxy, current] = currentServerProxy();
    if (current != generation)
        co_return false;
    auto erased = AnyIPCRequest::make(request);
    double resolvedTimeout = timeout(erased);
    // Skips `waitForConnection`, because `connectionDidEstablish` marks the client connected only
    // after `syncSubscriptions` has finished.
    co_await send(std::move(erased), resolvedTimeout, std::nullopt, std::nullopt, std::move(proxy));
    co_return true;
}

// Events.

Task<SubscriptionToken> IPCClient::addEventHandler(AnyEventHandler handler)
{
    auto self = sharedSelf();
    // Waits for the connection like a request, so the handler is registered once the client has a
    // handshaken connection.
    co_await waitForConnection();
    co_return co_await m_eventSubscriptionEngine->addHandler(std::move(handler));
}

void IPCClient::handleEvent(Data value, Callback callback)
{
    std::optional<EventPayload> payload;
    try {
        // A payload that cannot be decoded is logged and answered at once with the error; no task
        // is spawned.
        payload = EventPayload::decode(value);
    } catch (const Error& error) {
        m_logger->log(error, std::nullopt);
        callback(Error::current());
        return;
    }
    auto handleTask = [self = sharedSelf(), payload = std::move(*payload), callback = std::move(callback)]() -> Task<void> {
        ErrorPointer failure;
        try {
            co_await self->m_eventSubscriptionEngine->handle(payload);
        } catch (...) {
            failure = Error::current();
        }
        if (failure)
            self->m_logger->log(*failure, std::nullopt);
        // Called once in this path, with a null error on success or the handler failure otherwise.
        callback(std::move(failure));
    };
    spawn(std::move(handleTask));
}

// Progress.

std::shared_ptr<AutoIncrementingProgress> IPCClient::makeGroupProgress(std::optional<std::int64_t> expectedTaskCount)
{
    using AutoIncrements = AutoIncrementingProgress::AutoIncrements;
    // Without an expected count, the progress grows its own total as requests join.
    if (!expectedTaskCount)
        return AutoIncrementingProgress::create(AutoIncrements::yes);
    std::int64_t total;
    // The total is count times 1000, so 5 gives 5000. A product beyond `int64_t` throws error code
    // 1 instead of wrapping.
    if (__builtin_mul_overflow(*expectedTaskCount, kRequestUnitCount, &total)) {
        throw Error(std::string(kErrorDomain), 1,
            { { std::string(platform::foundation::NSLocalizedDescriptionKey),
                "expected task count " + std::to_string(*expectedTaskCount) + " is too large for a progress total" } });
    }
    return AutoIncrementingProgress::create(AutoIncrements::no, total);
}

// In-process clients.

std::shared_ptr<IPCClientProtocol> directClient(
    const std::shared_ptr<IPCServer>& server, const std::shared_ptr<Tracewell::Logger>& logger)
{
    std::vector<AnyRequestDomainDescriptor> descriptors;
    // Advertises every domain the server has registered, so the handshake reports the same domains
    // the server handles.
    for (const auto& [name, domain] : server->registeredRequestDomains())
        descriptors.push_back(domain->descriptor());
    // Uses the in-process endpoint; the client starts connecting at once.
    return IPCClient::create(IPCClient::ConnectionInfo::localServer(server), ShouldStart::yes,
        logger->subLogger("direct-client", {}, true), std::move(descriptors));
}

} // namespace IPCCore
