#pragma once

// RemoteProxy: the calling side's stand-in for the object the peer exports.
//
// Obtained from `Connection::remoteObjectProxy`. Cheap to copy; copies share
// the error handler. Calls may be made from any thread; calls of one
// connection reach the peer in the order they were made.
//
//     auto proxy = connection->remoteObjectProxy([](const foundation::Error& e) { log(e); });
//     auto progress = proxy.call("perform:completion:", envelope, [](CallResult result) { ... });
//     progress->cancel(); // reaches the serving side's progress object

#include "platform/foundation/Data.h"
#include "platform/xpc/CallResult.h"
#include "platform/xpc/Interface.h"
#include "platform/xpc/Selector.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

namespace platform::progress {
class Progress;
}

namespace platform::xpc {

namespace detail {
    class ConnectionCore;
}

class RemoteProxy {
public:
    // Sends one call and returns at once with the caller's progress object
    // for it: it starts at 0 of 0 units and mirrors the serving side's object
    // until the reply, whose final counts arrive before the reply does (it
    // stays at 0 of 0 when the serving side returns none). Cancelling it
    // sends the cancellation to the serving side (keep this object's
    // cancellation handler; it carries that).
    //
    // `reply` runs exactly once, on the connection's strand: with the peer's
    // reply, or with a `DroppedReply` when the connection cannot carry the
    // call or breaks before the answer, when the payload exceeds the frame
    // limit, when the method is not in the connection's remote-object
    // interface, or when the receiver drops its reply handle. In all but the
    // last case the proxy's error handler runs first.
    std::shared_ptr<progress::Progress> call(const Selector& selector, std::span<const std::uint8_t> payload,
        ReplyHandler reply) const;

    // The connection's remote-object interface when the proxy was made.
    const std::optional<Interface>& interface() const { return m_interface; }
    bool conformsTo(std::string_view interfaceName) const
    {
        return m_interface && m_interface->name() == interfaceName;
    }

private:
    friend class Connection;
    RemoteProxy(std::shared_ptr<detail::ConnectionCore> connection, std::shared_ptr<const ProxyErrorHandler> errorHandler,
        std::optional<Interface> interface)
        : m_connection(std::move(connection))
        , m_errorHandler(std::move(errorHandler))
        , m_interface(std::move(interface))
    {
    }

    std::shared_ptr<detail::ConnectionCore> m_connection;
    std::shared_ptr<const ProxyErrorHandler> m_errorHandler;
    std::optional<Interface> m_interface;
};

} // namespace platform::xpc
