#pragma once

// ThreadSafeNSXPCConnection<Connection>: a connection whose proxy look-ups
// are serialised by a lock, compared and hashed by the connection it wraps.
//
// The server files its client connections and the caller connection of each
// request under this wrapper; a new wrapper of a connection finds the table
// entries stored under an older wrapper of the same connection. It is generic
// over the connection type, which needs
// `remoteObjectProxyWithErrorHandler(handler)`. Calls made through the
// returned proxy are not serialised.
//
//     ThreadSafeNSXPCConnection wrapper(connection);
//     auto proxy = wrapper.remoteObjectProxyWithErrorHandler([](const auto& error) { ... });

#include "IPCCore/model/UnfairLock.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <utility>

namespace IPCCore {

template<typename Connection>
class ThreadSafeNSXPCConnection {
public:
    explicit ThreadSafeNSXPCConnection(std::shared_ptr<Connection> wrappedConnection)
        : m_wrappedConnection(std::move(wrappedConnection))
    {
    }

    const std::shared_ptr<Connection>& wrappedConnection() const { return m_wrappedConnection; }

    // Asks the connection for its remote proxy under the lock.
    template<typename ErrorHandler>
    auto remoteObjectProxyWithErrorHandler(ErrorHandler&& handler) const
    {
        return m_lock.withLock([&] {
            return m_wrappedConnection->remoteObjectProxyWithErrorHandler(std::forward<ErrorHandler>(handler));
        });
    }

    // Equal when both wrap the same connection object.
    friend bool operator==(const ThreadSafeNSXPCConnection& left, const ThreadSafeNSXPCConnection& right)
    {
        return left.m_wrappedConnection == right.m_wrappedConnection;
    }

private:
    std::shared_ptr<Connection> m_wrappedConnection;
    UnfairLock<void> m_lock;
};

} // namespace IPCCore

template<typename Connection>
struct std::hash<IPCCore::ThreadSafeNSXPCConnection<Connection>> {
    std::size_t operator()(const IPCCore::ThreadSafeNSXPCConnection<Connection>& wrapper) const noexcept
    {
        return std::hash<const Connection*>()(wrapper.wrappedConnection().get());
    }
};
