#pragma once

// Connection: one two-way channel of calls between this process and a peer,
// over a Unix domain stream socket; the stand-in for the platform's XPC
// connection.
//
// What it reproduces:
// - connections to a named service (a socket in the user's private socket
//   directory, see Listener) or to a listener's endpoint (in-process);
//   connections a listener accepts;
// - created suspended: configure it, then `resume()`; calls made before are
//   queued and sent once connected;
// - each side exports an object and calls the other's through a proxy with
//   an error handler; calls carry bytes and get bytes or an error back;
// - every reply is delivered at most once; a reply that can no longer come
//   (the peer is gone, the connection broke or was invalidated, the receiver
//   dropped its reply handle) is reported to the caller as dropped, promptly;
// - incoming calls, replies and handlers of one connection run one at a time,
//   in order, on the connection's own strand of the transport's threads;
//   `Connection::current()` names the connection while it delivers a call;
// - a progress object per call that mirrors the serving side's counts back
//   before the reply and carries the caller's cancellation to it;
// - interruption and invalidation: a connection to a service that is not
//   there (or that refuses this process) ends invalidated; an established
//   connection that breaks is interrupted on the side that connected and
//   invalidated on the side that accepted; `invalidate()` is final. Each
//   handler runs on the strand, the invalidation handler at most once;
// - errors cross in the foundation layer's closed typed form;
// - messages are bounded: a payload or answer over 16 MiB is not sent (the
//   caller gets `messageTooLarge`), and a peer that announces a larger frame,
//   or sends anything malformed, is disconnected and logged.
// What it does not:
// - an interrupted connection does not reconnect by itself: later calls are
//   dropped at once; make a new connection;
// - no one-way messages, no object graphs beyond bytes, no multiple proxies
//   of different interfaces on one connection;
// - releasing the last reference closes the socket without running either
//   handler (they belong to the releasing owner); calls still waiting get
//   their dropped replies.
//
// Handlers and the exported object are held strongly until invalidation;
// let them refer to their owner weakly.
//
//     auto connection = Connection::create("com.brivel.shared-service");
//     connection->setExportedObject(events);
//     connection->setInvalidationHandler([weak = weak_from_this()] { ... });
//     connection->resume();
//     connection->remoteObjectProxy(onError).call(1, request, onReply);

#include "platform/xpc/CallResult.h"
#include "platform/xpc/Interface.h"
#include "platform/xpc/PeerCredentials.h"
#include "platform/xpc/RemoteProxy.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace Tracewell {
class Logger;
}

namespace platform::xpc {

class ExportedObject;
class ListenerEndpoint;

namespace detail {
    class ConnectionCore;
    class ListenerCore;
} // namespace detail

class Connection {
public:
    // A connection to the named service. Nothing happens until `resume()`;
    // a name that cannot name a socket, or a service nobody listens on, ends
    // the connection invalidated then.
    static std::shared_ptr<Connection> create(std::string serviceName);
    // A connection to the listener behind `endpoint`. If that listener is
    // gone or invalidated when the connection resumes, it ends invalidated;
    // if it is not resumed yet, the connection waits for it.
    static std::shared_ptr<Connection> create(const ListenerEndpoint& endpoint);

    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ~Connection();

    // Configuration; may be changed at any time, takes effect for what
    // arrives afterwards.
    void setExportedObject(std::shared_ptr<ExportedObject> object);
    void setExportedInterface(Interface interface);
    void setRemoteObjectInterface(Interface interface);
    void setInterruptionHandler(std::function<void()> handler);
    void setInvalidationHandler(std::function<void()> handler);
    // Where the transport logs what it drops or refuses; the module logger
    // of the logging library by default.
    void setLogger(std::shared_ptr<Tracewell::Logger> logger);

    // A proxy of the peer's exported object. When the connection can no
    // longer carry calls, `errorHandler` runs before this returns.
    RemoteProxy remoteObjectProxy(ProxyErrorHandler errorHandler = {});
    // Why the connection can no longer carry calls (what a new proxy's error
    // handler would be told); null while it can. For a caller that keeps
    // one proxy for many calls.
    foundation::ErrorPointer unusableReason() const;

    // Starts connecting (or, for an accepted connection, reading). Later
    // calls do nothing.
    void resume();
    // Ends the connection for good: the socket closes, waiting calls get
    // their dropped replies, the invalidation handler runs once on the
    // strand, then handlers and the exported object are released. Safe from
    // any thread and any handler; later calls do nothing.
    void invalidate();

    // The peer as the kernel saw it when the socket connected; none before.
    std::optional<PeerCredentials> peerCredentials() const;
    // The peer's process identifier; 0 before the connection is established.
    pid_t processIdentifier() const;
    // The service name this connection was made with; empty otherwise.
    const std::string& serviceName() const;
    // "<Connection 0x... service: <name> pid: <pid>>"; for log lines.
    std::string description() const;

    // The connection delivering the current incoming call, on the strand
    // while the exported object handles it; none anywhere else.
    static std::shared_ptr<Connection> current();

private:
    friend class detail::ListenerCore;
    explicit Connection(std::shared_ptr<detail::ConnectionCore> core);

    // The public face of `core`, which then knows it as its owner.
    static std::shared_ptr<Connection> adopt(std::shared_ptr<detail::ConnectionCore> core);

    std::shared_ptr<detail::ConnectionCore> m_core;
};

} // namespace platform::xpc
