#pragma once

// TestClient: a small in-process client of an `IPCServer`, for tests.
//
// It connects over the real transport (to a server's endpoint or service
// name), offers `XPCClientInputInterface` on its connection and reaches the
// server through `XPCServerInputInterface`. It records every event envelope
// it receives and answers each with `eventAnswer` (success by default). As
// an `IPCClientProtocol` it performs requests with the core send (no
// time-outs, no handshake wait) and keeps handlers in the simplest way:
// weakly, matched by event name and identifier and filter, run in order.
//
//     auto client = TestClient::connect(server->endpoint());
//     auto text = client->sendBlocking(EchoRequest { "hello" });
//     client->subscribe({ "RequestProgressEvent<Swift.Int>" });

#include "IPCCore/connection/events/EventPayload.h"
#include "IPCCore/connection/client/IPCClientProtocol.h"
#include "IPCCore/connection/requests/RequestSending.h"
#include "IPCCore/connection/XPCClientInputInterface.h"
#include "IPCCore/connection/XPCServerInputInterface.h"
#include "IPCCore/connection/tests/support/Waiting.h"

#include "platform/concurrency/BlockingBridge.h"
#include "platform/foundation/Error.h"
#include "platform/xpc/Connection.h"
#include "platform/xpc/ListenerEndpoint.h"

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace IPCCore::testing {

class TestClient final : public IPCClientProtocol, public XPCClientInputInterface {
public:
    using EventAnswer = std::function<platform::foundation::ErrorPointer(const EventPayload&)>;

    static std::shared_ptr<TestClient> connect(const platform::xpc::ListenerEndpoint& endpoint);
    static std::shared_ptr<TestClient> connect(std::string serviceName);
    ~TestClient() override;

    const std::shared_ptr<platform::xpc::Connection>& connection() const { return m_connection; }
    // The server, through this client's connection.
    std::shared_ptr<XPCServerInputInterface> server() const;
    // Ends the connection for good, as a departing client does.
    void invalidate() { m_connection->invalidate(); }

    template<IPCRequest R>
    platform::concurrency::Task<typename R::Response> send(R request,
        std::optional<platform::concurrency::TaskPriority> priority = std::nullopt,
        std::optional<platform::foundation::UUID> progressIdentifier = std::nullopt)
    {
        return IPCCore::perform(server(), std::move(request), priority, progressIdentifier);
    }

    // `send`, run to its end from test code (not from a task).
    template<IPCRequest R>
    typename R::Response sendBlocking(R request,
        std::optional<platform::concurrency::TaskPriority> priority = std::nullopt,
        std::optional<platform::foundation::UUID> progressIdentifier = std::nullopt)
    {
        return platform::concurrency::runBlocking(send(std::move(request), priority, progressIdentifier));
    }

    // Sends one `UpdateEventSubscriptionsRequest`, from test code.
    void updateSubscriptions(std::vector<std::string> subscribe, std::vector<std::string> unsubscribe = {});

    void setEventAnswer(EventAnswer answer);
    // From now on records the events but never answers them, as a client
    // stuck in its handlers; the answers are dropped when the client goes.
    void holdEventAnswers();
    std::vector<EventPayload> receivedEvents() const;
    bool waitForEventCount(std::size_t count, std::chrono::milliseconds timeout = kDeadline) const;

    // IPCClientProtocol
    IPCClientConfiguration configuration() const override;
    void setConfiguration(IPCClientConfiguration configuration) override;
    platform::concurrency::Task<platform::foundation::Data> performRequest(AnyIPCRequest request,
        std::optional<double> timeout, std::optional<platform::concurrency::TaskPriority> priority) override;
    platform::concurrency::Task<SubscriptionToken> addEventHandler(AnyEventHandler handler) override;

    // XPCClientInputInterface
    void handleEvent(platform::foundation::Data value, Callback callback) override;

private:
    struct Handler;

    TestClient() = default;
    void attach(std::shared_ptr<platform::xpc::Connection> connection);
    platform::concurrency::Task<void> dispatch(EventPayload payload);

    std::shared_ptr<platform::xpc::Connection> m_connection;
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_eventsChanged;
    std::vector<EventPayload> m_receivedEvents; // guarded by m_mutex
    EventAnswer m_eventAnswer; // guarded by m_mutex
    bool m_holdingAnswers = false; // guarded by m_mutex
    std::vector<Callback> m_heldAnswers; // guarded by m_mutex
    IPCClientConfiguration m_configuration; // guarded by m_mutex
    std::vector<std::weak_ptr<Handler>> m_handlers; // guarded by m_mutex
};

} // namespace IPCCore::testing
