#pragma once

// Exposed<Base>: a wrapper through which other modules of the library reach
// parts of a type that are not its public interface.
//
// For `IPCClient` it reads and replaces the client's connection-established
// handlers: asynchronous operations that the client runs in list order,
// awaiting each, after every successful handshake. The list is read and
// replaced whole; a handler added while the handlers run takes part from the
// next handshake on.
//
//     Exposed exposed(client);
//     auto handlers = exposed.didEstablishConnectionHandlers();
//     handlers.push_back([weakReference]() -> Task<void> { ...refresh...; co_return; });
//     exposed.setDidEstablishConnectionHandlers(std::move(handlers));

#include "IPCCore/connection/IPCClient.h"

#include <memory>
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

private:
    std::shared_ptr<IPCClient> m_base;
};

Exposed(std::shared_ptr<IPCClient>) -> Exposed<IPCClient>;

} // namespace IPCCore
