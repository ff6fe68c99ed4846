#pragma once

// Listener: accepts connections for a named service or anonymously; the
// stand-in for the platform's XPC listener.
//
// A named listener binds "<name>.sock" in the user's private socket
// directory: "$XDG_RUNTIME_DIR/brivel-xpc", or "/tmp/brivel-xpc-<uid>" when
// that variable is unset. The directory is made with mode 0700; an existing
// one must be a real directory owned by this user with no access for anyone
// else, or the listener refuses to use it. An anonymous listener binds
// nothing and is reached only through its endpoint. Every listener has an
// endpoint.
//
// What it reproduces:
// - nothing is bound until `resume()`; releasing a listener that was never
//   resumed binds and removes nothing;
// - one live server per name: a lock held for the listener's life and a
//   probe connection make sure the socket of another live server is never
//   removed; a stale socket left by a server that died is replaced;
// - the peer check: every connection is checked against the peer policy
//   (same user by default) before anything else; a refused peer is told so,
//   disconnected and logged, and never reaches the accept handler;
// - the accept handler (the platform's delegate) runs on the listener's
//   strand, once per connection, with the connection not yet resumed. It
//   configures and resumes the connection and keeps it, and returns true; a
//   connection it refuses is invalidated and its peer sees it invalidated.
//   The listener keeps no reference to connections it handed out. An accept
//   already under way may still call the handler after `invalidate()` (or
//   the destructor) returns, so let the handler refer to its owner weakly.
// - bounds (`ConnectionLimits`): how many connections are open at once, and
//   how many bytes each accepted connection queues for a peer that does not
//   read; a peer past either is disconnected and the fact logged.
// What it does not: launching a service on demand.
//
//     auto listener = Listener::create("com.brivel.shared-service");
//     listener->setAcceptHandler([weak](const std::shared_ptr<Connection>& c) { ...; c->resume(); return true; });
//     listener->resume(); // throws if another live server holds the name

#include "platform/xpc/ConnectionLimits.h"
#include "platform/xpc/ListenerEndpoint.h"
#include "platform/xpc/PeerPolicy.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace Tracewell {
class Logger;
}

namespace platform::xpc {

class Connection;

namespace detail {
    class ListenerCore;
}

class Listener {
public:
    using AcceptHandler = std::function<bool(const std::shared_ptr<Connection>& connection)>;

    static std::unique_ptr<Listener> create(std::string serviceName);
    static std::unique_ptr<Listener> anonymous();

    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;
    // Invalidates the listener.
    ~Listener();

    // Without a handler every connection is refused.
    void setAcceptHandler(AcceptHandler handler);
    void setPeerPolicy(PeerPolicy policy);
    PeerPolicy peerPolicy() const;
    void setLogger(std::shared_ptr<Tracewell::Logger> logger);
    // Applies to connections accepted from then on.
    void setConnectionLimits(ConnectionLimits limits);
    ConnectionLimits connectionLimits() const;

    ListenerEndpoint endpoint() const;
    // The name given at creation; none for an anonymous listener.
    const std::optional<std::string>& serviceName() const;

    // Starts accepting. For a named listener this binds the socket and throws
    // a `foundation::Error` of the transport's domain when it cannot:
    // `serviceAlreadyListening`, `unsafeSocketDirectory`,
    // `invalidServiceName` or `systemError`; the listener can then be resumed
    // again later. Resuming a resumed or invalidated listener does nothing.
    void resume();
    // Stops accepting for good. The named socket is removed and the name
    // free for another listener when this returns. Connections already
    // accepted are not affected; ones that were waiting to be accepted are
    // refused. Later calls do nothing.
    void invalidate();

private:
    explicit Listener(std::shared_ptr<detail::ListenerCore> core);

    std::shared_ptr<detail::ListenerCore> m_core;
};

} // namespace platform::xpc
