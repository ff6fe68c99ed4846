#include "platform/xpc/detail/ListenerCore.h"

#include "logging/Logger.h"
#include "platform/xpc/Connection.h"
#include "platform/xpc/XPCError.h"
#include "platform/xpc/detail/ConnectionCore.h"
#include "platform/xpc/detail/Frame.h"
#include "platform/xpc/detail/ServiceDirectory.h"

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/post.hpp>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace platform::xpc::detail {
namespace {

    // How long to wait before accepting again after the system refused
    // (for example with too many open files), so the loop does not spin.
    constexpr auto kAcceptRetryDelay = std::chrono::milliseconds(100);

    [[noreturn]] void failSystem(const std::string& what)
    {
        throw makeXPCError(XPCErrorCode::systemError, what + ": " + std::strerror(errno));
    }

    // Whether a server answers on `path`. Connecting never blocks: a full
    // backlog (EAGAIN) also means somebody listens.
    bool isLiveSocket(const std::filesystem::path& path)
    {
        FileDescriptor probe(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
        if (!probe.isValid())
            failSystem("cannot make a probe socket");
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
        if (::connect(probe.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0)
            return true;
        if (errno == EAGAIN || errno == EINPROGRESS)
            return true;
        if (errno == ECONNREFUSED || errno == ENOENT)
            return false;
        failSystem("cannot probe " + path.string());
    }

} // namespace

std::shared_ptr<ListenerCore> ListenerCore::create(std::optional<std::string> serviceName)
{
    return std::shared_ptr<ListenerCore>(new ListenerCore(std::move(serviceName)));
}

ListenerCore::ListenerCore(std::optional<std::string> serviceName)
    : m_serviceName(std::move(serviceName))
    , m_context(Runtime::shared().nextContext())
    , m_strand(boost::asio::make_strand(m_context))
    , m_retryTimer(m_strand)
    , m_refusalsFlushTimer(m_strand)
{
}

ListenerCore::~ListenerCore() = default;

void ListenerCore::setAcceptHandler(Listener::AcceptHandler handler)
{
    std::unique_lock lock(m_mutex);
    if (m_state == State::invalidated)
        return;
    std::swap(m_acceptHandler, handler);
    lock.unlock();
}

void ListenerCore::setPeerPolicy(PeerPolicy policy)
{
    std::lock_guard lock(m_mutex);
    m_policy = std::move(policy);
}

PeerPolicy ListenerCore::peerPolicy() const
{
    std::lock_guard lock(m_mutex);
    return m_policy;
}

void ListenerCore::setLogger(std::shared_ptr<Tracewell::Logger> logger)
{
    std::lock_guard lock(m_mutex);
    m_logger = std::move(logger);
}

void ListenerCore::setConnectionLimits(ConnectionLimits limits)
{
    std::lock_guard lock(m_mutex);
    m_limits = limits;
}

ConnectionLimits ListenerCore::connectionLimits() const
{
    std::lock_guard lock(m_mutex);
    return m_limits;
}

void ListenerCore::log(Tracewell::LogLevel level, const std::string& message) const
{
    std::shared_ptr<Tracewell::Logger> logger;
    {
        std::lock_guard lock(m_mutex);
        logger = m_logger;
    }
    if (!logger)
        logger = Tracewell::Logger::module();
    logger->log(level, "[xpc] listener " + (m_serviceName ? "\"" + *m_serviceName + "\"" : std::string("(anonymous)"))
            + ": " + message);
}

void ListenerCore::resume()
{
    std::vector<Socket> waiting;
    {
        std::lock_guard lock(m_mutex);
        if (m_state != State::created)
            return;
        if (m_serviceName)
            bindLocked();
        m_state = State::resumed;
        waiting = std::exchange(m_waiting, {});
    }
    boost::asio::post(m_strand, [self = shared_from_this(), waiting = std::move(waiting)]() mutable {
        if (self->m_acceptor)
            self->acceptNext();
        for (auto& socket : waiting)
            self->acceptSocket(std::move(socket));
    });
}

void ListenerCore::bindLocked()
{
    auto directory = socketDirectory();
    validateServiceName(*m_serviceName);
    auto path = socketPath(directory, *m_serviceName);
    prepareSocketDirectory(directory);

    // The lock, held for the listener's life, makes the name ours: a second
    // server of the same name fails here instead of replacing our socket.
    // Its file goes with the listener; a lock taken on a file that its
    // holder removed meanwhile is worth nothing, so that case tries again.
    auto lockFile = lockPath(directory, *m_serviceName);
    FileDescriptor lock;
    for (;;) {
        lock = FileDescriptor(::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
        if (!lock.isValid())
            failSystem("cannot open " + lockFile.string());
        if (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
            if (errno == EWOULDBLOCK) {
                throw makeXPCError(XPCErrorCode::serviceAlreadyListening,
                    "another server already listens on \"" + *m_serviceName + "\"");
            }
            failSystem("cannot lock " + lockFile.string());
        }
        struct stat locked { };
        struct stat named { };
        if (::fstat(lock.get(), &locked) != 0)
            failSystem("cannot inspect " + lockFile.string());
        if (::lstat(lockFile.c_str(), &named) == 0 && named.st_dev == locked.st_dev && named.st_ino == locked.st_ino)
            break;
    }

    // With the lock held, a socket left in place belongs to a server that
    // died, unless a server that does not take the lock answers on it.
    struct stat status { };
    if (::lstat(path.c_str(), &status) == 0) {
        if (!S_ISSOCK(status.st_mode)) {
            throw makeXPCError(XPCErrorCode::systemError,
                path.string() + " exists and is not a socket; it is left alone");
        }
        if (isLiveSocket(path)) {
            throw makeXPCError(XPCErrorCode::serviceAlreadyListening,
                "another server already listens on \"" + *m_serviceName + "\"");
        }
        if (::unlink(path.c_str()) != 0 && errno != ENOENT)
            failSystem("cannot remove the stale socket " + path.string());
    } else if (errno != ENOENT) {
        failSystem("cannot inspect " + path.string());
    }

    boost::asio::local::stream_protocol::acceptor acceptor(m_context);
    auto error = openCloseOnExec(acceptor);
    if (!error)
        acceptor.bind(boost::asio::local::stream_protocol::endpoint(path.string()), error);
    if (!error)
        acceptor.listen(boost::asio::socket_base::max_listen_connections, error);
    if (error) {
        throw makeXPCError(XPCErrorCode::systemError, "cannot listen on " + path.string() + ": " + error.message());
    }
    if (::lstat(path.c_str(), &status) != 0)
        failSystem("cannot inspect " + path.string());

    m_acceptor.emplace(std::move(acceptor));
    m_lock = std::move(lock);
    m_lockPath = std::move(lockFile);
    m_socketPath = std::move(path);
    m_socketDevice = status.st_dev;
    m_socketInode = status.st_ino;
}

void ListenerCore::invalidate()
{
    std::vector<Socket> waiting;
    Listener::AcceptHandler handler;
    {
        std::lock_guard lock(m_mutex);
        if (m_state == State::invalidated)
            return;
        m_state = State::invalidated;
        waiting = std::exchange(m_waiting, {});
        handler = std::move(m_acceptHandler);
        // The name is free when this returns, so a server can be replaced
        // at once; only closing the acceptor waits for the strand.
        releaseNameLocked();
    }
    boost::asio::post(m_strand, [self = shared_from_this(), waiting = std::move(waiting)]() mutable {
        for (auto& socket : waiting)
            self->refuseSocket(socket);
        self->cleanUp();
    });
}

void ListenerCore::releaseNameLocked()
{
    if (!m_socketPath.empty()) {
        // Only the socket this listener bound goes; the lock, released
        // after, kept any other server from binding in between.
        struct stat status { };
        if (::lstat(m_socketPath.c_str(), &status) == 0 && status.st_dev == m_socketDevice
            && status.st_ino == m_socketInode)
            ::unlink(m_socketPath.c_str());
        m_socketPath.clear();
        // Removed while still locked: whoever opened it meanwhile finds it
        // gone once it has the lock, and makes a new one.
        ::unlink(m_lockPath.c_str());
        m_lockPath.clear();
    }
    m_lock.reset();
}

void ListenerCore::cleanUp()
{
    m_retryTimer.cancel();
    m_refusalsFlushTimer.cancel();
    if (auto count = m_refusalsAtLimit.flush(platform::foundation::LogThrottle::Clock::now()))
        logRefusalsAtLimit(*count);
    if (m_acceptor) {
        boost::system::error_code ignored;
        m_acceptor->close(ignored);
        m_acceptor.reset();
    }
}

ListenerCore::Socket ListenerCore::connectInProcess(boost::asio::io_context& context)
{
    // Both ends work on the same loop: a call and its answer between two
    // objects of this process then cost no hand-over between threads.
    Socket ours(context);
    Socket theirs(context);
    if (auto error = connectPairCloseOnExec(ours, theirs)) {
        throw makeXPCError(XPCErrorCode::systemError, "cannot make a socket pair: " + error.message());
    }
    std::lock_guard lock(m_mutex);
    switch (m_state) {
    case State::invalidated:
        throw makeXPCError(XPCErrorCode::connectionInvalid, "the endpoint's listener was invalidated");
    case State::created:
        m_waiting.push_back(std::move(theirs));
        break;
    case State::resumed:
        boost::asio::post(m_strand, [self = shared_from_this(), socket = std::move(theirs)]() mutable {
            self->acceptSocket(std::move(socket));
        });
        break;
    }
    return ours;
}

void ListenerCore::acceptNext()
{
    if (!m_acceptor)
        return;
    m_acceptor->async_wait(boost::asio::socket_base::wait_read,
        boost::asio::bind_executor(m_strand, [self = shared_from_this()](boost::system::error_code error) {
            if (error == boost::asio::error::operation_aborted || !self->m_acceptor)
                return;
            // Each accepted socket goes on the next context, where its
            // connection will work.
            Socket socket(Runtime::shared().nextContext());
            if (!error)
                error = acceptCloseOnExec(*self->m_acceptor, socket);
            if (error == boost::asio::error::would_block) {
                self->acceptNext();
                return;
            }
            if (error) {
                self->log(Tracewell::LogLevel::error, "accepting failed: " + error.message());
                self->m_retryTimer.expires_after(kAcceptRetryDelay);
                self->m_retryTimer.async_wait([self](const boost::system::error_code& waitError) {
                    if (!waitError)
                        self->acceptNext();
                });
                return;
            }
            self->acceptSocket(std::move(socket));
            self->acceptNext();
        }));
}

void ListenerCore::refuseSocket(Socket& socket)
{
    if (socket.is_open())
        sendWithoutBlocking(socket.native_handle(), encodeRefusedFrame());
    boost::system::error_code ignored;
    socket.close(ignored);
}

void ListenerCore::noteRefusalAtLimit(std::size_t open)
{
    m_openAtLastRefusal = open;
    // The clean-up cancels the timer and flushes itself.
    m_refusalsAtLimit.note(platform::foundation::LogThrottle::Clock::now(), m_refusalsFlushTimer,
        [self = shared_from_this()](std::size_t count) {
        self->logRefusalsAtLimit(count);
    });
}

void ListenerCore::logRefusalsAtLimit(std::size_t count)
{
    auto open = std::to_string(m_openAtLastRefusal) + " connections are open, the most this listener keeps";
    if (count == 1)
        log(Tracewell::LogLevel::error, "refused a connection: " + open);
    else
        log(Tracewell::LogLevel::error, "refused " + std::to_string(count) + " connections in the last second: " + open);
}

void ListenerCore::acceptSocket(Socket socket)
{
    Listener::AcceptHandler handler;
    PeerPolicy policy = PeerPolicy::sameUser();
    std::shared_ptr<Tracewell::Logger> logger;
    ConnectionLimits limits;
    {
        std::lock_guard lock(m_mutex);
        if (m_state != State::resumed) {
            refuseSocket(socket);
            return;
        }
        handler = m_acceptHandler;
        policy = m_policy;
        logger = m_logger;
        limits = m_limits;
    }

    // Checked first, so that a flood of connections costs no more than
    // accepting and closing each.
    auto open = m_openConnections->load();
    if (open >= limits.maximumConnections) {
        noteRefusalAtLimit(open);
        refuseSocket(socket);
        return;
    }

    auto peer = readPeerCredentials(socket.native_handle());
    if (!peer) {
        log(Tracewell::LogLevel::warning, "refused a connection whose peer is unknown");
        refuseSocket(socket);
        return;
    }
    if (auto reason = policy.refusalReason(*peer)) {
        log(Tracewell::LogLevel::warning,
            "refused a connection from process " + std::to_string(peer->processIdentifier) + ": " + *reason);
        refuseSocket(socket);
        return;
    }

    // Only this strand adds to the count, so the check above still holds.
    m_openConnections->fetch_add(1);
    auto core = ConnectionCore::accepted(std::move(socket), *peer, limits.maximumQueuedBytes,
        ConnectionSlot(m_openConnections));
    if (logger)
        core->setLogger(logger);
    auto connection = Connection::adopt(core);
    bool accepted = false;
    if (handler) {
        try {
            accepted = handler(connection);
        } catch (const std::exception& error) {
            log(Tracewell::LogLevel::error, std::string("the accept handler threw: ") + error.what());
        } catch (...) {
            log(Tracewell::LogLevel::error, "the accept handler threw a non-standard exception");
        }
    }
    if (!accepted)
        core->refuse();
}

} // namespace platform::xpc::detail
