#pragma once

// ListenerCore: the machinery behind one `Listener`, shared with the
// endpoints' in-process connections and the pending accept.
//
// Accepting, the peer check and the accept handler run on `m_strand`;
// configuration, resume and invalidation come from any thread under
// `m_mutex`. Binding happens in `resume()` on the caller's thread, so its
// failure can be thrown to the caller.

#include "logging/LogLevel.h"
#include "platform/foundation/LogThrottle.h"
#include "platform/xpc/Listener.h"
#include "platform/xpc/PeerPolicy.h"
#include "platform/xpc/detail/Runtime.h"
#include "platform/xpc/detail/Socket.h"

#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/steady_timer.hpp>

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace platform::xpc::detail {

class ListenerCore : public std::enable_shared_from_this<ListenerCore> {
public:
    using Socket = boost::asio::local::stream_protocol::socket;

    static std::shared_ptr<ListenerCore> create(std::optional<std::string> serviceName);

    ListenerCore(const ListenerCore&) = delete;
    ListenerCore& operator=(const ListenerCore&) = delete;
    ~ListenerCore();

    void setAcceptHandler(Listener::AcceptHandler handler);
    void setPeerPolicy(PeerPolicy policy);
    PeerPolicy peerPolicy() const;
    void setLogger(std::shared_ptr<Tracewell::Logger> logger);
    void setConnectionLimits(ConnectionLimits limits);
    ConnectionLimits connectionLimits() const;
    const std::optional<std::string>& serviceName() const { return m_serviceName; }

    void resume();
    void invalidate();

    // This process's end (made on `context`) of a new socket pair whose
    // other end goes through the accept path, now or once the listener is
    // resumed. Throws `connectionInvalid` when the listener was invalidated.
    Socket connectInProcess(boost::asio::io_context& context);

private:
    enum class State { created, resumed, invalidated };

    explicit ListenerCore(std::optional<std::string> serviceName);

    // Caller's thread, under m_mutex.
    void bindLocked();
    // Removes the bound socket and gives up the name's lock.
    void releaseNameLocked();

    // Strand only.
    void acceptNext();
    void acceptSocket(Socket socket);
    void refuseSocket(Socket& socket);
    // Logs a refusal for the limit of open connections, at most once a second.
    void noteRefusalAtLimit(std::size_t open);
    void logRefusalsAtLimit(std::size_t count);
    void cleanUp();

    void log(Tracewell::LogLevel level, const std::string& message) const;

    const std::optional<std::string> m_serviceName;
    boost::asio::io_context& m_context;
    Strand m_strand;

    mutable std::mutex m_mutex;
    State m_state = State::created;                   // guarded by m_mutex
    Listener::AcceptHandler m_acceptHandler;          // guarded by m_mutex
    PeerPolicy m_policy = PeerPolicy::sameUser();     // guarded by m_mutex
    std::shared_ptr<Tracewell::Logger> m_logger;      // guarded by m_mutex
    ConnectionLimits m_limits;                        // guarded by m_mutex
    // Accepted connections not yet ended; each holds a slot that gives its
    // count back when the connection ends.
    std::shared_ptr<std::atomic<std::size_t>> m_openConnections = std::make_shared<std::atomic<std::size_t>>(0);
    std::vector<Socket> m_waiting;                    // guarded by m_mutex; in-process peers before resume

    // Made in resume() under m_mutex before accepting starts; from then on
    // strand only.
    std::optional<boost::asio::local::stream_protocol::acceptor> m_acceptor;
    boost::asio::steady_timer m_retryTimer;

    // Strand only. A peer that keeps the connections full and reconnects at
    // once would otherwise write a line per attempt, thousands a second.
    platform::foundation::LogThrottle m_refusalsAtLimit { std::chrono::seconds(1) };
    boost::asio::steady_timer m_refusalsFlushTimer;
    std::size_t m_openAtLastRefusal = 0;

    FileDescriptor m_lock;                             // guarded by m_mutex
    std::filesystem::path m_lockPath;                  // guarded by m_mutex
    std::filesystem::path m_socketPath;                // guarded by m_mutex
    dev_t m_socketDevice = 0;                          // guarded by m_mutex
    ino_t m_socketInode = 0;                           // guarded by m_mutex
};

} // namespace platform::xpc::detail
