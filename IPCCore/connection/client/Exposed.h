#pragma once

// Exposed<Base>: a wrapper through which other modules of the library reach
// parts of a type that are not its public interface.
//
// For `IPCClient` it reads and replaces the client's connection-established
// handlers: asynchronous operations that the client runs in list order,
// awaiting each, after every successful handshake. The list is read and
// replaced whole; a handler added while the handlers run takes part from the
// next handshake on. It also performs a request and tells over which
// connection it went, so that a caller can tell whether what it fetched
// predates the connection's established handlers.
//
//     Exposed exposed(client);
//     auto handlers = exposed.didEstablishConnectionHandlers();
//     handlers.push_back([weakReference]() -> Task<void> { ...refresh...; co_return; });
//     exposed.setDidEstablishConnectionHandlers(std::move(handlers));

#include "IPCCore/connection/client/IPCClient.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace IPCCore {

template<typename Base>
class Exposed {
public:
    explicit Exposed(Base base)
        : m_base(std::move(base))
    {
    }
    const Base& base() const { return m_base; }

private:
    Base m_base;
};

template<>
class Exposed<IPCClient> {
public:
    explicit Exposed(std::shared_ptr<IPCClient> base)
        : m_base(std::move(base))
    {
    }
    const std::shared_ptr<IPCClient>& base() const { return m_base; }

    std::vector<IPCClient::ConnectionEstablishedHandler> didEstablishConnectionHandlers() const
    {
        return m_base->didEstablishConnectionHandlers();
    }
    void setDidEstablishConnectionHandlers(std::vector<IPCClient::ConnectionEstablishedHandler> handlers) const
    {
        m_base->setDidEstablishConnectionHandlers(std::move(handlers));
    }

    // Performs `request` as `IPCClient::performRequest` does and answers with
    // the response the generation of the connection that carried it
    // (`IPCClient::currentConnectionGeneration`); fails as that does.
    platform::concurrency::Task<std::pair<platform::foundation::Data, std::uint64_t>> performRequestOverConnection(
        AnyIPCRequest request, std::optional<double> timeout = std::nullopt,
        std::optional<platform::concurrency::TaskPriority> priority = std::nullopt) const
    {
        return m_base->performRequestOverConnection(std::move(request), timeout, priority);
    }

private:
    std::shared_ptr<IPCClient> m_base;
};

Exposed(std::shared_ptr<IPCClient>) -> Exposed<IPCClient>;

} // namespace IPCCore
