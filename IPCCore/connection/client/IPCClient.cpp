#include "IPCCore/connection/client/IPCClient.h"

#include "IPCCore/connection/client/BuiltInRequestDomains.h"
#include "IPCCore/connection/requests/HandshakeRequest.h"
#include "IPCCore/connection/server/IPCServer.h"
#include "IPCCore/connection/requests/RequestPayload.h"
#include "IPCCore/connection/requests/RequestUnits.h"
#include "IPCCore/model/errors/IPCError.h"
#include "IPCCore/model/RegistrableTypes.h"

#include "platform/concurrency/CurrentTask.h"
#include "platform/concurrency/Sleep.h"
#include "platform/foundation/CancellationError.h"
#include "platform/foundation/DoubleDescription.h"
#include "platform/foundation/Error.h"
#include "platform/xpc/Connection.h"
#include "platform/xpc/XPCError.h"

#include <limits>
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

constexpr std::uint64_t kRetryDelayNanoseconds = 5'000'000'000;

std::vector<AnyRequestDomainDescriptor> withBuiltInDescriptors(std::vector<AnyRequestDomainDescriptor> descriptors)
{
    for (auto& descriptor : builtInRequestDomainDescriptors())
        descriptors.push_back(std::move(descriptor));
    return descriptors;
}

std::set<std::string> domainNames(const std::vector<AnyRequestDomainDescriptor>& descriptors)
{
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
    , m_eventHandlingStarts(detail::InOrderStarts::create())
{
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
    if (connection)
        connection->invalidate();
}

std::shared_ptr<IPCClient> IPCClient::sharedSelf()
{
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
    bool established;
    {
        std::lock_guard lock(m_mutex);
        established = m_state.isEstablished();
    }
    co_return established;
}

// Connecting.
//
// Every change of the connection's state is one step of `m_state` under
// `m_mutex`; the tasks and handlers below only act on what it decided, and
// the connection expectation is brought in line with it after each change.

void IPCClient::start()
{
    std::uint64_t generation;
    {
        std::lock_guard lock(m_mutex);
        generation = m_state.beginAttempt();
    }
    beginConnecting(generation);
}

void IPCClient::beginConnecting(std::uint64_t generation)
{
    auto connectTask = [self = sharedSelf(), generation]() -> Task<void> { co_await self->connect(generation); };
    spawn(std::move(connectTask), TaskPriority::high);
}

Task<void> IPCClient::connect(std::uint64_t generation)
{
    co_await updateConnectionExpectation();
    std::shared_ptr<Connection> connection;
    try {
        connection = makeConnection(generation);
    } catch (const std::exception& error) {
        // A connection that cannot even be made has ended as far as the
        // client is concerned: the retry comes as after any other loss.
        m_logger->log(error, std::nullopt);
        connectionLost(generation);
        co_return;
    }
    CurrentConnection replaced;
    {
        std::lock_guard lock(m_mutex);
        // A later attempt has begun meanwhile: this one is over before its
        // connection goes out.
        if (!m_state.isAlive(generation))
            co_return;
        replaced = std::exchange(m_connection, CurrentConnection { connection, generation });
    }
    // The replaced connection is released here, outside the lock; it closes
    // without running its handlers. The new one is resumed only once it is
    // the stored one, so that its handlers, which may run at once (a refusal
    // at connect time), always find it current.
    replaced = {};
    connection->resume();
    performHandshake(generation);
    observeServerStart();
}

std::shared_ptr<Connection> IPCClient::makeConnection(std::uint64_t generation)
{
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
    return connection;
}

Task<void> IPCClient::updateConnectionExpectation()
{
    // Decided on the expectation's actor, from the state as it is then: of
    // updates that overlap, the last to run sees the latest state.
    co_await m_connectionExpectation.updateFulfilled([this] {
        std::lock_guard lock(m_mutex);
        return m_state.isEstablished();
    });
}

void IPCClient::performHandshake(std::uint64_t generation)
{
    m_logger->log(LogLevel::verbose, "Sending handshake request");
    auto handshakeTask = [weakClient = weakSelf(), generation]() { return handshake(weakClient, generation); };
    auto task = spawn(std::move(handshakeTask));
    std::optional<TaskHandle<void>> cancelled;
    {
        // Only the current attempt keeps its handshake task.
        std::lock_guard lock(m_mutex);
        if (m_state.current() == generation)
            cancelled = std::exchange(m_establishConnectionTask, task);
        else
            cancelled = task;
    }
    if (cancelled)
        cancelled->cancel();
}

namespace {

// Failures that only say that the connection is gone, or that no server is
// there: the connection's own handlers report those and schedule the retry.
bool isConnectionLoss(const Error& error)
{
    using platform::xpc::XPCErrorCode;
    return platform::foundation::isCancellationError(error) || isIPCErrorWithType<IPCError::ConnectionRefused>(error)
        || platform::xpc::isXPCError(error, XPCErrorCode::connectionInterrupted)
        || platform::xpc::isXPCError(error, XPCErrorCode::connectionInvalid)
        || platform::xpc::isXPCError(error, XPCErrorCode::serviceUnavailable);
}

} // namespace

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
            if (current != generation)
                co_return;
        }
        co_await IPCCore::perform(std::move(proxy), std::move(request), TaskPriority::high);
        if (platform::concurrency::isCancelled())
            co_return;
        auto client = weakClient.lock();
        if (!client)
            co_return;
        co_await client->connectionDidEstablish(generation);
    } catch (...) {
        failure = Error::current();
    }
    if (!failure || isConnectionLoss(*failure))
        co_return;
    if (logger && !weakClient.expired())
        logger->log(*failure, std::nullopt);
}

Task<void> IPCClient::connectionDidEstablish(std::uint64_t generation)
{
    {
        // A handshake on a connection that has been replaced or has ended
        // meanwhile says nothing about the current one.
        std::lock_guard lock(m_mutex);
        if (!m_state.handshakeAnswered(generation))
            co_return;
    }
    // A new connection has no subscriptions on the server: tell it all of
    // them before the waiting requests go, so that no event they cause is
    // missed.
    try {
        co_await m_eventSubscriptionEngine->syncSubscriptions();
    } catch (const Error& error) {
        if (!isConnectionLoss(error))
            m_logger->log(error, std::nullopt);
    }
    {
        std::lock_guard lock(m_mutex);
        if (!m_state.establish(generation))
            co_return;
    }
    co_await updateConnectionExpectation();
    auto handlers = didEstablishConnectionHandlers();
    for (const auto& handler : handlers)
        co_await handler();
    if (isEstablished(generation))
        m_logger->log(LogLevel::valuableInfo, "✅ connection established");
}

void IPCClient::observeServerStart()
{
    if (m_connectionInfo.isLocalServer())
        return;
    {
        std::lock_guard lock(m_mutex);
        if (m_isObservingServerStart)
            return;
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
            if (!startedService || *startedService != serviceName)
                return;
            client->serverDidStart();
        });
    std::lock_guard lock(m_mutex);
    m_serverStartObserver = std::move(observer);
}

void IPCClient::serverDidStart()
{
    std::optional<std::uint64_t> retry;
    std::optional<TaskHandle<void>> cancelled;
    {
        // Decided as the announcement arrives: connected, it changes nothing
        // but the pending retry, which goes.
        std::lock_guard lock(m_mutex);
        retry = m_state.serverStarted();
        if (!retry && m_retryTask)
            cancelled = std::move(std::exchange(m_retryTask, std::nullopt)->second);
    }
    if (cancelled)
        cancelled->cancel();
    if (!retry)
        return;
    auto retryTask = [weakClient = weakSelf(), retry = *retry]() { return retryAfterServerStart(weakClient, retry); };
    storeRetryTask(*retry, spawn(std::move(retryTask)));
}

Task<void> IPCClient::retryAfterServerStart(std::weak_ptr<IPCClient> weakClient, std::uint64_t retry)
{
    auto client = weakClient.lock();
    if (!client)
        co_return;
    auto generation = client->takeDueRetry(retry);
    if (!generation)
        co_return;
    client->m_logger->log(LogLevel::valuableInfo, "🐣 retrying server connection after receive serverDidStart notification.");
    client->beginConnecting(*generation);
}

void IPCClient::connectionDidEnd(const std::weak_ptr<IPCClient>& weakClient,
    const std::shared_ptr<Tracewell::Logger>& logger, std::uint64_t generation, ConnectionEnd end)
{
    auto client = weakClient.lock();
    // A replaced connection must not reset a healthy one.
    if (client && !client->isCurrentConnection(generation))
        return;
    logger->log(LogLevel::valuableInfo,
        end == ConnectionEnd::interrupted ? "server connection interrupted." : "server connection invalidated.");
    if (client)
        client->connectionLost(generation);
}

void IPCClient::connectionLost(std::uint64_t generation)
{
    std::optional<std::uint64_t> retry;
    {
        std::lock_guard lock(m_mutex);
        retry = m_state.connectionEnded(generation);
    }
    if (!retry)
        return;
    auto retryTask = [weakClient = weakSelf(), logger = m_logger, retry = *retry]() {
        return retryAfterDelay(weakClient, logger, retry);
    };
    storeRetryTask(*retry, spawn(std::move(retryTask)));
    auto updateTask = [weakClient = weakSelf()]() -> Task<void> {
        if (auto client = weakClient.lock())
            co_await client->updateConnectionExpectation();
    };
    spawn(std::move(updateTask));
}

Task<void> IPCClient::retryAfterDelay(
    std::weak_ptr<IPCClient> weakClient, std::shared_ptr<Tracewell::Logger> logger, std::uint64_t retry)
{
    if (weakClient.expired())
        co_return;
    // Cancelled when a newer loss or a start announcement replaces this retry.
    if (!co_await platform::concurrency::sleepNanosecondsUnlessCancelled(kRetryDelayNanoseconds))
        co_return;
    auto client = weakClient.lock();
    if (!client)
        co_return;
    auto generation = client->takeDueRetry(retry);
    if (!generation)
        co_return;
    logger->log(LogLevel::warning, "⌛️ retrying server connection after 5s delay.");
    client->beginConnecting(*generation);
}

std::optional<std::uint64_t> IPCClient::takeDueRetry(std::uint64_t retry)
{
    std::lock_guard lock(m_mutex);
    auto generation = m_state.takeDueRetry(retry);
    if (m_retryTask && m_retryTask->first == retry)
        m_retryTask.reset();
    return generation;
}

void IPCClient::storeRetryTask(std::uint64_t retry, TaskHandle<void> task)
{
    std::optional<TaskHandle<void>> cancelled;
    {
        // Tasks of overlapping retries may arrive here in either order: only
        // the pending retry's task is kept, any other one is cancelled.
        std::lock_guard lock(m_mutex);
        if (m_state.pendingRetry() == retry) {
            if (m_retryTask)
                cancelled = std::move(m_retryTask->second);
            m_retryTask = std::make_pair(retry, std::move(task));
        } else {
            cancelled = std::move(task);
        }
    }
    if (cancelled)
        cancelled->cancel();
}

bool IPCClient::isCurrentConnection(std::uint64_t generation) const
{
    std::lock_guard lock(m_mutex);
    return m_state.current() == generation;
}

bool IPCClient::isEstablished(std::uint64_t generation) const
{
    std::lock_guard lock(m_mutex);
    return m_state.current() == generation && m_state.isEstablished();
}

std::uint64_t IPCClient::currentConnectionGeneration() const
{
    std::lock_guard lock(m_mutex);
    return m_state.current();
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
    // A connection that can no longer carry calls fails the request here;
    // later errors belong to the calls that fail, which learn of them
    // through their dropped replies.
    if (auto error = current.connection->unusableReason())
        Error::raise(error);
    if (current.proxy)
        return { std::move(current.proxy), current.generation };
    auto proxy = XPCServerInputInterface::remote(current.connection->remoteObjectProxy());
    {
        std::lock_guard lock(m_mutex);
        if (m_connection.connection == current.connection && !m_connection.proxy)
            m_connection.proxy = proxy;
    }
    return { std::move(proxy), current.generation };
}

std::shared_ptr<XPCServerInputInterface> IPCClient::remoteServerProxy()
{
    return currentServerProxy().first;
}

// Requests.

double IPCClient::timeout(const AnyIPCRequest& request) const
{
    if (request.preferredTimeout)
        return *request.preferredTimeout;
    if (request.defaultRequestTimeout)
        return *request.defaultRequestTimeout;
    return configuration().requestTimeout;
}

bool IPCClient::isEstablishedNow() const
{
    std::lock_guard lock(m_mutex);
    return m_state.isEstablished();
}

Task<void> IPCClient::waitForConnection()
{
    // The expectation follows the state a moment later: still fulfilled
    // after a loss has been reported, it would let the request go out on the
    // ended connection. Brought in line first, it holds the request until
    // the next handshake.
    co_await updateConnectionExpectation();
    double connectionTimeout = configuration().connectionTimeout;
    auto timedOut = IPCError::connectionTimedOut(connectionTimeout);
    co_await m_connectionExpectation.wait(connectionTimeout, std::move(timedOut));
}

Task<Data> IPCClient::performRequest(
    AnyIPCRequest request, std::optional<double> timeout, std::optional<TaskPriority> priority)
{
    auto self = sharedSelf();
    // Connected: no wait, and no time-out error made for nothing.
    if (!isEstablishedNow())
        co_await waitForConnection();
    double resolvedTimeout = timeout.value_or(this->timeout(request));
    co_return co_await send(std::move(request), resolvedTimeout, priority, std::nullopt, nullptr);
}

Task<std::pair<Data, std::uint64_t>> IPCClient::performRequestOverConnection(
    AnyIPCRequest request, std::optional<double> timeout, std::optional<TaskPriority> priority)
{
    auto self = sharedSelf();
    if (!isEstablishedNow())
        co_await waitForConnection();
    double resolvedTimeout = timeout.value_or(this->timeout(request));
    // The proxy names its connection: the generation read apart from it could
    // already be a newer connection's.
    auto [proxy, generation] = currentServerProxy();
    Data response = co_await send(std::move(request), resolvedTimeout, priority, std::nullopt, std::move(proxy));
    co_return std::make_pair(std::move(response), generation);
}

Task<Data> IPCClient::send(AnyIPCRequest request, double timeout, std::optional<TaskPriority> priority,
    std::optional<UUID> progressIdentifier, std::shared_ptr<XPCServerInputInterface> proxy)
{
    // A caller cancelled already (its connection wait passed at once) sends
    // nothing.
    platform::concurrency::checkCancellation();
    if (m_logger->logs(LogLevel::info)) {
        std::string line = "performing request: " + request.description();
        if (progressIdentifier)
            line += ", progress identifier: " + progressIdentifier->uuidString();
        m_logger->log(LogLevel::info, line);
    }
    // Described only when the time is up, not for every request; that is
    // while this frame awaits the send, so it may refer to the request.
    auto timedOut = [&request, timeout] {
        return std::make_exception_ptr(IPCError::requestTimedOut(
            request.description() + ", timeout: " + platform::foundation::doubleDescription(timeout)));
    };
    ReplyTimeout bound { timeout, timedOut };
    // A time-out that has passed fails the request before anything else can.
    if (bound.hasPassed())
        std::rethrow_exception(timedOut());
    auto server = proxy ? std::move(proxy) : remoteServerProxy();
    auto payload = RequestPayload::make(request, priority, progressIdentifier);
    co_return co_await sendPayload(std::move(server), std::move(payload), std::move(bound));
}

Task<bool> IPCClient::performSubscriptionUpdate(std::uint64_t generation, UpdateEventSubscriptionsRequest request)
{
    auto self = sharedSelf();
    bool establishing;
    {
        std::lock_guard lock(m_mutex);
        if (!m_state.acceptsSubscriptions(generation))
            co_return false;
        establishing = m_state.phase() == detail::ConnectionStateMachine::Phase::handshaken;
    }
    auto [proxy, current] = currentServerProxy();
    if (current != generation)
        co_return false;
    auto erased = AnyIPCRequest::make(request);
    // The announcement that establishes a connection waits for the server's
    // answer however late it comes, as the handshake does, and ends with it
    // or with the connection. Cut short by the request time-out on a busy
    // machine, it left the connection established without the
    // subscriptions for good, and whether the server had taken them could
    // not be known.
    double resolvedTimeout = establishing ? std::numeric_limits<double>::infinity() : timeout(erased);
    co_await send(std::move(erased), resolvedTimeout, std::nullopt, std::nullopt, std::move(proxy));
    co_return true;
}

// Events.

Task<SubscriptionToken> IPCClient::addEventHandler(AnyEventHandler handler)
{
    auto self = sharedSelf();
    co_await waitForConnection();
    co_return co_await m_eventSubscriptionEngine->addHandler(std::move(handler));
}

void IPCClient::handleEvent(Data value, Callback callback)
{
    std::optional<EventPayload> payload;
    try {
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
        callback(std::move(failure));
    };
    m_eventHandlingStarts->start(std::move(handleTask));
}

// Progress.

std::shared_ptr<AutoIncrementingProgress> IPCClient::makeGroupProgress(std::optional<std::int64_t> expectedTaskCount)
{
    using AutoIncrements = AutoIncrementingProgress::AutoIncrements;
    if (!expectedTaskCount)
        return AutoIncrementingProgress::create(AutoIncrements::yes);
    std::int64_t total;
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
    for (const auto& [name, domain] : server->registeredRequestDomains())
        descriptors.push_back(domain->descriptor());
    return IPCClient::create(IPCClient::ConnectionInfo::localServer(server), ShouldStart::yes,
        logger->subLogger("direct-client", {}, true), std::move(descriptors));
}

} // namespace IPCCore
