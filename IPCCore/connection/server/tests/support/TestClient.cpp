/*
 * A test client that connects over the real transport, exports itself as the client input and
 * reaches the server through a remote proxy built from its connection. The factories own the
 * object in a shared pointer before `attach`, which needs `shared_from_this`, configures the
 * connection and resumes it. Incoming events are decoded, recorded and announced to
 * `waitForEventCount`, then held, refused by `m_eventAnswer`, or dispatched in a task that answers
 * when done. Handlers are kept weakly, so the token from `addEventHandler` decides how long each
 * lives. All mutable state is guarded by `m_mutex`.
 */
#include "IPCCore/connection/server/tests/support/TestClient.h"

#include "IPCCore/connection/events/UpdateEventSubscriptionsRequest.h"

#include "platform/concurrency/TaskHandle.h"

namespace IPCCore::testing {

using platform::concurrency::Task;
using platform::foundation::Data;
using platform::foundation::Error;
using platform::foundation::ErrorPointer;

// Lets a shared pointer serve as the subscription token while `m_handlers` refers to it weakly.
struct TestClient::Handler {
    AnyEventHandler registration;
};

std::shared_ptr<TestClient> TestClient::connect(const platform::xpc::ListenerEndpoint& endpoint)
{
    // The constructor is private, so the shared pointer is made with `new`; `attach` must come
    // after it, since `shared_from_this` needs an owner.
    std::shared_ptr<TestClient> client(new TestClient());
    client->attach(platform::xpc::Connection::create(endpoint));
    return client;
}

std::shared_ptr<TestClient> TestClient::connect(std::string serviceName)
{
    std::shared_ptr<TestClient> client(new TestClient());
    client->attach(platform::xpc::Connection::create(std::move(serviceName)));
    return client;
}

TestClient::~TestClient()
{
    // Held answers in `m_heldAnswers` are destroyed with the client and never called.
    m_connection->invalidate();
}

void TestClient::attach(std::shared_ptr<platform::xpc::Connection> connection)
{
    m_connection = std::move(connection);
    // Exported object and both interfaces are set before `resume`, which starts delivery of
    // messages.
    m_connection->setExportedObject(
        XPCClientInputInterface::exported(std::static_pointer_cast<TestClient>(shared_from_this())));
    m_connection->setExportedInterface(XPCClientInputInterface::interface());
    m_connection->setRemoteObjectInterface(XPCServerInputInterface::interface());
    m_connection->resume();
}

std::shared_ptr<XPCServerInputInterface> TestClient::server() const
{
    return XPCServerInputInterface::remote(m_connection->remoteObjectProxy());
}

void TestClient::updateSubscriptions(std::vector<std::string> subscribe, std::vector<std::string> unsubscribe)
{
    sendBlocking(UpdateEventSubscriptionsRequest { std::move(subscribe), std::move(unsubscribe) });
}

void TestClient::setEventAnswer(EventAnswer answer)
{
    std::lock_guard lock(m_mutex);
    m_eventAnswer = std::move(answer);
}

void TestClient::holdEventAnswers()
{
    std::lock_guard lock(m_mutex);
    m_holdingAnswers = true;
}

std::vector<EventPayload> TestClient::receivedEvents() const
{
    std::lock_guard lock(m_mutex);
    return m_receivedEvents;
}

bool TestClient::waitForEventCount(std::size_t count, std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(m_mutex);
    // The predicate's result is returned, so true means `count` was reached within `timeout`; a
    // count of 0 is true at once.
    return m_eventsChanged.wait_for(lock, timeout, [&] { return m_receivedEvents.size() >= count; });
}

IPCClientConfiguration TestClient::configuration() const
{
    std::lock_guard lock(m_mutex);
    return m_configuration;
}

void TestClient::setConfiguration(IPCClientConfiguration configuration)
{
    std::lock_guard lock(m_mutex);
    m_configuration = configuration;
}

Task<Data> TestClient::performRequest(
    AnyIPCRequest request, std::optional<double>, std::optional<platform::concurrency::TaskPriority> priority)
{
    // Keeps the client alive across the suspension.
    auto self = shared_from_this();
    co_return co_await sendPayload(server(), RequestPayload::make(request, priority));
}

Task<SubscriptionToken> TestClient::addEventHandler(AnyEventHandler registration)
{
    auto self = shared_from_this();
    registration.registerEventType();
    // Copied before `registration` is moved into the handler.
    auto name = registration.eventName;
    auto handler = std::make_shared<Handler>(Handler { std::move(registration) });
    {
        std::lock_guard lock(m_mutex);
        // Stored before the subscription request goes out, so an event sent as soon as the server
        // subscribes finds its handler.
        m_handlers.push_back(handler);
    }
    UpdateEventSubscriptionsRequest update;
    update.eventsToSubscribe.push_back(name);
    co_await send(std::move(update));
    // The only strong reference made here; once the caller drops it, the weak entry expires and
    // `dispatch` skips it.
    co_return handler;
}

void TestClient::handleEvent(Data value, Callback callback)
{
    EventPayload payload;
    try {
        payload = EventPayload::decode(value);
    } catch (const Error&) {
        // An undecodable event is answered with the error and not recorded.
        callback(Error::current());
        return;
    }
    EventAnswer answer;
    {
        std::lock_guard lock(m_mutex);
        m_receivedEvents.push_back(payload);
        // Copied under the lock and called outside it, so a slow answer does not hold up other
        // threads.
        answer = m_eventAnswer;
        m_eventsChanged.notify_all();
        if (m_holdingAnswers) {
            m_heldAnswers.push_back(std::move(callback));
            return;
        }
    }
    // No answer function, or one returning null, lets the event go on to the handlers; an error is
    // the answer and no handler runs.
    if (auto error = answer ? answer(payload) : nullptr) {
        callback(std::move(error));
        return;
    }
    platform::concurrency::spawnWithCompletion(
        [self = std::static_pointer_cast<TestClient>(shared_from_this()), payload]() {
            return self->dispatch(payload);
        },
        [callback = std::move(callback)](platform::concurrency::Result<void> result) {
            // The answer waits for `dispatch`: a throw there, such as an unregistered type,
            // becomes the error sent back.
            callback(result.isSuccess() ? nullptr : Error::from(result.error()));
        });
}

Task<void> TestClient::dispatch(EventPayload payload)
{
    std::vector<std::shared_ptr<Handler>> matching;
    {
        std::lock_guard lock(m_mutex);
        // Expired entries are skipped but not removed.
        for (const auto& weakHandler : m_handlers) {
            auto handler = weakHandler.lock();
            if (handler && handler->registration.eventName == payload.name
                && handler->registration.identifier == payload.identifier)
                matching.push_back(std::move(handler));
        }
    }
    // With no handler the event succeeds without decoding, so an unregistered type is no error
    // then.
    if (matching.empty())
        co_return;
    auto types = registeredEventTypes();
    auto type = types.find(payload.name);
    if (type == types.end())
        throw IPCError::unregisteredEventType(payload.name);
    auto event = type->second.decode(payload.data);
    for (const auto& handler : matching) {
        if (handler->registration.filter && !handler->registration.filter->evaluate(event))
            continue;
        // With `waitForHandle` each handler is awaited in turn, so the answer follows all of them;
        // otherwise each runs in its own task and the answer may come first.
        if (payload.scenario == EventHandlingScenario::waitForHandle)
            co_await handler->registration.handler(event);
        else
            platform::concurrency::spawn([handler, event]() { return handler->registration.handler(event); });
    }
}

} // namespace IPCCore::testing
