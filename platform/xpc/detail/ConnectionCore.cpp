#include "platform/xpc/detail/ConnectionCore.h"

#include "logging/Logger.h"
#include "platform/xpc/Connection.h"
#include "platform/xpc/ConnectionLimits.h"
#include "platform/xpc/ExportedObject.h"
#include "platform/xpc/ReplyHandle.h"
#include "platform/xpc/XPCError.h"
#include "platform/xpc/detail/ByteCoding.h"
#include "platform/xpc/detail/CurrentConnection.h"
#include "platform/xpc/detail/DrainingRead.h"
#include "platform/xpc/detail/ListenerCore.h"
#include "platform/xpc/detail/ServiceDirectory.h"
#include "platform/xpc/detail/Socket.h"

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <iterator>
#include <sstream>
#include <sys/socket.h>

namespace platform::xpc::detail {
namespace {

    // How long the first progress counts of a served call wait for its
    // reply to carry them: long enough for a quick call, short beside what a
    // person notices of a slow one.
    constexpr auto kFirstProgressDelay = std::chrono::milliseconds(2);

    // Frames held back while frames read in one go are handled go out early
    // past this many bytes (or half the queue's bound, when that is less), so
    // that a long run of them neither waits long nor nears the bound.
    constexpr std::size_t kGatheredBytes = 64 * 1024;
    // At most this many frames per system call (IOV_MAX is 1024).
    constexpr std::size_t kFramesPerSend = 256;
    // A write from the strand takes at most this many bytes of frames (and
    // at least one frame): it frees its frames only once all of them are
    // through, so the frames a peer reading in bursts has already taken
    // would otherwise wait for all those behind them.
    constexpr std::size_t kBytesPerWrite = 256 * 1024;

    foundation::ErrorPointer makeError(XPCErrorCode code, std::string description)
    {
        return foundation::Error::make(makeXPCError(code, std::move(description)));
    }

} // namespace

PendingReply::~PendingReply()
{
    if (m_answered.load())
        return;
    if (auto connection = m_connection.lock())
        connection->answer(m_callIdentifier, encodeReplyDroppedFrame(m_callIdentifier),
            ConnectionCore::AnswerKind::dropped);
}

bool PendingReply::send(std::optional<foundation::Data> data, foundation::ErrorPointer error)
{
    if (m_answered.exchange(true))
        return false;
    auto connection = m_connection.lock();
    if (!connection)
        return true;
    foundation::Data frame;
    try {
        frame = encodeReplyFrame(m_callIdentifier, data, error.get());
    } catch (const foundation::Error& tooLarge) {
        // The caller still gets an answer, one that says why it is not the real one.
        frame = encodeReplyFrame(m_callIdentifier, std::nullopt, &tooLarge);
    }
    connection->answer(m_callIdentifier, std::move(frame), ConnectionCore::AnswerKind::reply);
    return true;
}

std::shared_ptr<ConnectionCore> ConnectionCore::toService(std::string serviceName)
{
    return std::shared_ptr<ConnectionCore>(new ConnectionCore(Kind::service, std::move(serviceName), {},
        Socket(Runtime::shared().nextContext()), ConnectionLimits {}.maximumQueuedBytes));
}

std::shared_ptr<ConnectionCore> ConnectionCore::toEndpoint(std::weak_ptr<ListenerCore> listener)
{
    return std::shared_ptr<ConnectionCore>(new ConnectionCore(Kind::endpoint, {}, std::move(listener),
        Socket(Runtime::shared().nextContext()), ConnectionLimits {}.maximumQueuedBytes));
}

std::shared_ptr<ConnectionCore> ConnectionCore::accepted(Socket socket, PeerCredentials peer,
    std::size_t maximumQueuedBytes, ConnectionSlot slot)
{
    auto core = std::shared_ptr<ConnectionCore>(
        new ConnectionCore(Kind::accepted, {}, {}, std::move(socket), maximumQueuedBytes));
    core->m_peer = peer;
    core->m_slot = std::move(slot);
    return core;
}

ConnectionCore::ConnectionCore(Kind kind, std::string serviceName, std::weak_ptr<ListenerCore> listener,
    Socket socket, std::size_t maximumQueuedBytes)
    : m_kind(kind)
    , m_serviceName(std::move(serviceName))
    , m_listener(std::move(listener))
    , m_maximumQueuedBytes(maximumQueuedBytes)
    , m_strand(boost::asio::make_strand(contextOf(socket)))
    , m_socket(std::move(socket))
    , m_reactor(m_socket)
    , m_progressTimer(m_strand)
{
}

ConnectionCore::~ConnectionCore()
{
    // Every path that drops the last reference has ended the connection, and
    // ending hands the waiting calls their dropped replies; a call that still
    // waits here would wait for ever, so answer it now.
    auto reason = makeError(XPCErrorCode::connectionInvalid, "the connection was released");
    for (auto& [identifier, call] : m_pendingCalls) {
        if (call.reply)
            call.reply(DroppedReply { reason });
    }
}

void ConnectionCore::setOwner(std::weak_ptr<Connection> owner)
{
    std::lock_guard lock(m_mutex);
    m_owner = std::move(owner);
}

void ConnectionCore::setExportedObject(std::shared_ptr<ExportedObject> object)
{
    std::unique_lock lock(m_mutex);
    if (m_state == State::invalidated)
        return;
    std::swap(m_exportedObject, object);
    lock.unlock();
    // The previous object is released here, outside the lock.
}

void ConnectionCore::setExportedInterface(Interface interface)
{
    std::lock_guard lock(m_mutex);
    m_exportedInterface = std::move(interface);
}

void ConnectionCore::setRemoteObjectInterface(Interface interface)
{
    std::lock_guard lock(m_mutex);
    m_remoteInterface = std::move(interface);
}

std::optional<Interface> ConnectionCore::remoteObjectInterface() const
{
    std::lock_guard lock(m_mutex);
    return m_remoteInterface;
}

void ConnectionCore::setInterruptionHandler(std::function<void()> handler)
{
    std::unique_lock lock(m_mutex);
    if (m_state == State::invalidated)
        return;
    std::swap(m_interruptionHandler, handler);
    lock.unlock();
}

void ConnectionCore::setInvalidationHandler(std::function<void()> handler)
{
    std::unique_lock lock(m_mutex);
    if (m_state == State::invalidated)
        return;
    std::swap(m_invalidationHandler, handler);
    lock.unlock();
}

void ConnectionCore::setLogger(std::shared_ptr<Tracewell::Logger> logger)
{
    std::lock_guard lock(m_mutex);
    m_logger = std::move(logger);
}

std::optional<PeerCredentials> ConnectionCore::peerCredentials() const
{
    std::lock_guard lock(m_mutex);
    return m_peer;
}

std::string ConnectionCore::description() const
{
    std::ostringstream text;
    text << "<Connection " << static_cast<const void*>(this);
    if (!m_serviceName.empty())
        text << " service: " << m_serviceName;
    else if (m_kind == Kind::endpoint)
        text << " endpoint";
    if (auto peer = peerCredentials())
        text << " pid: " << peer->processIdentifier;
    text << ">";
    return text.str();
}

void ConnectionCore::runGuarded(std::string_view what, const std::function<void()>& callback) const
{
    // User callbacks run at the root of a strand handler: an exception must
    // not escape into the event loop, whose thread it would end.
    try {
        callback();
    } catch (const std::exception& error) {
        log(Tracewell::LogLevel::error, std::string(what) + " threw: " + error.what());
    } catch (...) {
        log(Tracewell::LogLevel::error, std::string(what) + " threw a non-standard exception");
    }
}

void ConnectionCore::log(Tracewell::LogLevel level, const std::string& message) const
{
    std::shared_ptr<Tracewell::Logger> logger;
    {
        std::lock_guard lock(m_mutex);
        logger = m_logger;
    }
    if (!logger)
        logger = Tracewell::Logger::module();
    logger->log(level, "[xpc] " + description() + " " + message);
}

foundation::ErrorPointer ConnectionCore::unusableReasonLocked() const { return m_endReason; }

foundation::ErrorPointer ConnectionCore::unusableReason() const
{
    std::lock_guard lock(m_mutex);
    return unusableReasonLocked();
}

std::shared_ptr<progress::Progress> ConnectionCore::call(const Selector& selector,
    std::span<const std::uint8_t> payload, ReplyHandler reply, std::shared_ptr<const ProxyErrorHandler> errorHandler)
{
    auto progress = progress::Progress::create(0);
    // Only uniqueness matters for identifiers, so no ordering is needed.
    auto identifier = m_nextCallIdentifier.fetch_add(1, std::memory_order_relaxed);

    foundation::ErrorPointer failure;
    foundation::Data frame;
    try {
        frame = encodeCallFrame(identifier, selector, payload);
    } catch (const foundation::Error&) {
        failure = foundation::Error::current();
    }

    {
        std::lock_guard lock(m_mutex);
        if (!failure && m_remoteInterface && !m_remoteInterface->hasMethod(selector)) {
            failure = makeError(XPCErrorCode::unknownMethod,
                "the remote-object interface " + m_remoteInterface->name() + " has no method "
                    + selector.description());
        }
        if (!failure)
            failure = unusableReasonLocked();
        if (!failure) {
            m_pendingCalls.emplace(identifier, PendingCall { std::move(reply), errorHandler, progress });
            enqueueLocked(std::move(frame));
        }
    }

    if (failure) {
        // Reported on the strand like every other outcome, never inline in
        // the caller's frame.
        boost::asio::post(m_strand,
            [self = shared_from_this(), reply = std::move(reply), errorHandler, failure]() mutable {
                if (errorHandler && *errorHandler)
                    self->runGuarded("a proxy error handler", [&] { (*errorHandler)(*failure); });
                if (reply)
                    self->runGuarded("a reply handler", [&] { reply(DroppedReply { failure }); });
            });
        return progress;
    }

    progress->setCancellationHandler([weak = weak_from_this(), identifier] {
        if (auto self = weak.lock())
            self->cancelCall(identifier);
    });
    return progress;
}

void ConnectionCore::cancelCall(std::uint64_t callIdentifier)
{
    std::lock_guard lock(m_mutex);
    if (m_pendingCalls.contains(callIdentifier))
        enqueueLocked(encodeCancelFrame(callIdentifier));
}

void ConnectionCore::enqueue(foundation::Data frame)
{
    std::lock_guard lock(m_mutex);
    enqueueLocked(std::move(frame));
}

void ConnectionCore::stopWritingLocked()
{
    // Writing fails once the peer has closed. What it sent before (answers,
    // a refusal) may still wait in the socket, so the connection ends when
    // reading reaches the end of the stream, for the reason the peer gave,
    // not here. The reader is asked to look now: were it to miss the end,
    // everything sent would be dropped unseen for as long as it waits.
    if (!std::exchange(m_writeFailed, true) && m_state == State::open)
        boost::asio::post(m_strand, [self = shared_from_this()] { self->checkReadSide(); });
    m_writeInFlight = false;
    m_outgoing.clear();
    m_queuedBytes = 0;
}

bool ConnectionCore::queueLocked(foundation::Data frame)
{
    // One frame always fits, however large; beyond that a peer that leaves
    // the limit unread is gone, or it would cost memory without end.
    if (m_queuedBytes > 0 && m_queuedBytes + frame.size() > m_maximumQueuedBytes) {
        auto message = "disconnecting a peer that does not read: " + std::to_string(m_queuedBytes + frame.size())
            + " bytes would be queued for it, more than the limit of " + std::to_string(m_maximumQueuedBytes);
        auto reason = makeError(XPCErrorCode::connectionInterrupted, "the peer does not read what is sent to it");
        auto state = breakingStateLocked(reason);
        auto ending = beginEndingLocked(state, std::move(reason), Notify::handlers);
        if (ending) {
            boost::asio::post(m_strand,
                [self = shared_from_this(), ending = std::move(*ending), message = std::move(message)]() mutable {
                    self->log(Tracewell::LogLevel::error, message);
                    self->finishEnding(std::move(ending));
                });
        }
        return false;
    }
    m_queuedBytes += frame.size();
    m_outgoing.push_back(std::move(frame));
    return true;
}

void ConnectionCore::sendQueuedLocked()
{
    std::vector<iovec> buffers;
    buffers.reserve(std::min(m_outgoing.size(), kFramesPerSend));
    for (auto& frame : m_outgoing) {
        if (buffers.size() == kFramesPerSend)
            break;
        buffers.push_back(iovec { frame.data(), frame.size() });
    }
    auto written = sendWithoutBlocking(m_descriptor, buffers);
    if (written < 0) {
        stopWritingLocked();
        return;
    }
    auto left = static_cast<std::size_t>(written);
    m_queuedBytes -= std::min(left, m_queuedBytes);
    auto sent = m_outgoing.begin();
    while (sent != m_outgoing.end() && left >= sent->size()) {
        left -= sent->size();
        ++sent;
    }
    if (sent != m_outgoing.end() && left > 0)
        sent->erase(sent->begin(), sent->begin() + static_cast<std::ptrdiff_t>(left));
    m_outgoing.erase(m_outgoing.begin(), sent);
    if (m_outgoing.empty()) {
        m_writeInFlight = false;
        return;
    }
    boost::asio::post(m_strand, [self = shared_from_this()] { self->startWrite(); });
}

void ConnectionCore::enqueueLocked(foundation::Data frame)
{
    if (m_writeFailed)
        return;
    switch (m_state) {
    case State::interrupted:
    case State::invalidated:
        return;
    case State::suspended:
    case State::connecting:
        queueLocked(std::move(frame));
        return;
    case State::open:
        break;
    }
    if (m_gathered && m_queuedBytes + frame.size() > std::min(kGatheredBytes, m_maximumQueuedBytes / 2)) {
        // Too much to hold back: what waits goes out now, from this thread.
        m_gathered = false;
        sendQueuedLocked();
        if (m_writeFailed)
            return;
    }
    if (m_writeInFlight) {
        queueLocked(std::move(frame));
        return;
    }
    if (m_gathering) {
        // The strand sends it with the answers to the other frames of the read.
        if (!queueLocked(std::move(frame)))
            return;
        m_writeInFlight = true;
        m_gathered = true;
        return;
    }
    // Nothing is queued: write from this thread, which saves a hop to the
    // strand for the common small frame. The lock keeps the descriptor from
    // being closed (and reused) meanwhile, and keeps frames in order.
    auto written = sendWithoutBlocking(m_descriptor, frame);
    if (written == static_cast<ssize_t>(frame.size()))
        return;
    if (written < 0) {
        stopWritingLocked();
        return;
    }
    frame.erase(frame.begin(), frame.begin() + written);
    if (!queueLocked(std::move(frame)))
        return;
    m_writeInFlight = true;
    boost::asio::post(m_strand, [self = shared_from_this()] { self->startWrite(); });
}

void ConnectionCore::resume()
{
    {
        std::lock_guard lock(m_mutex);
        if (m_resumed || m_state != State::suspended)
            return;
        m_resumed = true;
    }
    boost::asio::post(m_strand, [self = shared_from_this()] { self->start(); });
}

void ConnectionCore::start()
{
    {
        std::lock_guard lock(m_mutex);
        if (m_state != State::suspended)
            return;
    }
    switch (m_kind) {
    case Kind::accepted:
        becomeOpen();
        return;
    case Kind::endpoint: {
        auto listener = m_listener.lock();
        if (!listener) {
            endOnStrand(State::invalidated,
                makeError(XPCErrorCode::connectionInvalid, "the endpoint's listener no longer exists"));
            return;
        }
        try {
            m_socket = listener->connectInProcess(contextOf(m_socket));
        } catch (const foundation::Error&) {
            endOnStrand(State::invalidated, foundation::Error::current());
            return;
        }
        becomeOpen();
        return;
    }
    case Kind::service: {
        std::filesystem::path path;
        try {
            validateServiceName(m_serviceName);
            auto directory = socketDirectory();
            if (!checkSocketDirectory(directory)) {
                throw makeXPCError(XPCErrorCode::serviceUnavailable,
                    "no server listens on \"" + m_serviceName + "\": there is no socket directory");
            }
            path = socketPath(directory, m_serviceName);
        } catch (const foundation::Error&) {
            endOnStrand(State::invalidated, foundation::Error::current());
            return;
        }
        {
            std::lock_guard lock(m_mutex);
            if (m_state != State::suspended)
                return;
            m_state = State::connecting;
        }
        if (auto error = openCloseOnExec(m_socket)) {
            endOnStrand(State::invalidated,
                makeError(XPCErrorCode::systemError, "cannot make a socket: " + error.message()));
            return;
        }
        m_socket.async_connect(boost::asio::local::stream_protocol::endpoint(path.string()),
            boost::asio::bind_executor(m_strand, [self = shared_from_this()](const boost::system::error_code& error) {
                if (self->m_ended.load())
                    return;
                if (error) {
                    self->endOnStrand(State::invalidated,
                        makeError(XPCErrorCode::serviceUnavailable,
                            "no server listens on \"" + self->m_serviceName + "\": " + error.message()));
                    return;
                }
                self->becomeOpen();
            }));
        return;
    }
    }
}

void ConnectionCore::becomeOpen()
{
    auto peer = readPeerCredentials(m_socket.native_handle());
    bool flush = false;
    {
        std::lock_guard lock(m_mutex);
        if (m_state == State::interrupted || m_state == State::invalidated)
            return;
        m_state = State::open;
        m_descriptor = m_socket.native_handle();
        if (peer)
            m_peer = peer;
        flush = !m_outgoing.empty();
        m_writeInFlight = flush;
    }
    if (flush)
        startWrite();
    startRead();
}

void ConnectionCore::startWrite()
{
    {
        std::lock_guard lock(m_mutex);
        if (m_state != State::open) {
            m_writeInFlight = false;
            return;
        }
        if (m_outgoing.empty()) {
            m_writeInFlight = false;
            return;
        }
        auto end = m_outgoing.begin();
        std::size_t bytes = 0;
        do {
            bytes += end->size();
            ++end;
        } while (end != m_outgoing.end() && bytes + end->size() <= kBytesPerWrite);
        m_writing.assign(std::make_move_iterator(m_outgoing.begin()), std::make_move_iterator(end));
        m_outgoing.erase(m_outgoing.begin(), end);
    }
    std::vector<boost::asio::const_buffer> buffers;
    buffers.reserve(m_writing.size());
    for (const auto& frame : m_writing)
        buffers.emplace_back(frame.data(), frame.size());
    boost::asio::async_write(m_socket, buffers,
        boost::asio::bind_executor(m_strand,
            [self = shared_from_this()](const boost::system::error_code& error, std::size_t written) {
                self->m_writing.clear();
                if (error) {
                    std::lock_guard lock(self->m_mutex);
                    self->stopWritingLocked();
                    return;
                }
                {
                    std::lock_guard lock(self->m_mutex);
                    // An ending meanwhile has counted the queue out already.
                    self->m_queuedBytes -= std::min(written, self->m_queuedBytes);
                    if (self->m_outgoing.empty()) {
                        self->m_writeInFlight = false;
                        return;
                    }
                }
                self->startWrite();
            }));
}

void ConnectionCore::startRead()
{
    m_readWaiting = true;
    m_readAgain = false;
    asyncReadDraining(m_socket, m_reactor, m_reader.space(), m_strand,
        [self = shared_from_this()](const boost::system::error_code& error, std::size_t length) {
            self->m_readWaiting = false;
            self->onRead(error, length);
        });
}

void ConnectionCore::checkReadSide()
{
    // A read on its way, or frames still being handled, lead to a read that
    // tries the socket first; only a waiting read can miss what is there.
    if (m_ended.load() || !m_readWaiting || !hasSomethingToRead(m_socket.native_handle()))
        return;
    m_readAgain = true;
    boost::system::error_code ignored;
    m_socket.cancel(ignored);
}

void ConnectionCore::readNow()
{
    // The waiting read was taken back from the reactor, so nothing else
    // reads the socket meanwhile.
    auto space = m_reader.space();
    ssize_t length;
    do
        length = ::recv(m_socket.native_handle(), space.data(), space.size(), MSG_DONTWAIT);
    while (length < 0 && errno == EINTR);
    if (length > 0)
        onRead({}, static_cast<std::size_t>(length));
    else if (length == 0)
        onRead(boost::asio::error::eof, 0);
    else if (errno == EAGAIN || errno == EWOULDBLOCK)
        startRead();
    else
        onRead(boost::system::error_code(errno, boost::system::system_category()), 0);
}

void ConnectionCore::onRead(const boost::system::error_code& error, std::size_t length)
{
    if (m_ended.load())
        return;
    if (error) {
        if (error == boost::asio::error::operation_aborted) {
            if (std::exchange(m_readAgain, false))
                readNow();
            return;
        }
        breakConnection(makeError(XPCErrorCode::connectionInterrupted,
            error == boost::asio::error::eof ? "the peer closed the connection"
                                             : "reading from the socket failed: " + error.message()));
        return;
    }
    m_reader.commit(length);
    processFrames();
}

void ConnectionCore::processFrames()
{
    bool handled;
    try {
        handled = processOneFrame();
    } catch (const foundation::Error& violation) {
        // A peer that breaks the protocol is disconnected; nothing it sent
        // after the bad frame is looked at.
        log(Tracewell::LogLevel::error, "disconnecting a misbehaving peer: " + violation.localizedDescription());
        breakConnection(foundation::Error::current());
        return;
    }
    if (m_ended.load())
        return;
    if (!handled || !m_reader.hasBufferedBytes()) {
        endGathering();
        startRead();
        return;
    }
    {
        std::lock_guard lock(m_mutex);
        m_gathering = true;
    }
    // One frame per turn of the strand, so that a peer with a full buffer
    // does not hold the loop from the other connections on it.
    boost::asio::post(m_strand, [self = shared_from_this()] {
        if (!self->m_ended.load())
            self->processFrames();
    });
}

void ConnectionCore::endGathering()
{
    std::lock_guard lock(m_mutex);
    m_gathering = false;
    if (!std::exchange(m_gathered, false))
        return;
    if (m_state == State::open && !m_outgoing.empty())
        sendQueuedLocked();
    else
        m_writeInFlight = false;
}

bool ConnectionCore::processOneFrame()
{
    auto body = m_reader.nextFrame();
    if (!body)
        return false;
    handleFrame(decodeFrameBody(*body));
    return true;
}

void ConnectionCore::handleFrame(Frame&& frame)
{
    std::visit(
        [this](auto&& value) {
            using T = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<T, CallFrame>) {
                handleCall(std::move(value));
            } else if constexpr (std::is_same_v<T, ReplyFrame>) {
                auto call = takePendingCall(value.callIdentifier);
                // The final counts come first, as a progress frame would.
                if (value.progress)
                    showProgress(call.progress.lock(), *value.progress);
                if (call.reply) {
                    runGuarded("a reply handler",
                        [&] { call.reply(Reply { std::move(value.data), std::move(value.error) }); });
                }
            } else if constexpr (std::is_same_v<T, ReplyDroppedFrame>) {
                auto call = takePendingCall(value.callIdentifier);
                if (call.reply) {
                    auto reason = makeError(XPCErrorCode::replyDropped, "the receiver dropped the reply");
                    runGuarded("a reply handler", [&] { call.reply(DroppedReply { reason }); });
                }
            } else if constexpr (std::is_same_v<T, ProgressFrame>) {
                std::shared_ptr<progress::Progress> progress;
                {
                    std::lock_guard lock(m_mutex);
                    if (auto found = m_pendingCalls.find(value.callIdentifier); found != m_pendingCalls.end())
                        progress = found->second.progress.lock();
                }
                // Progress of a call that was answered meanwhile, or whose
                // progress object the caller released, has nowhere to go.
                showProgress(progress, { value.totalUnitCount, value.completedUnitCount });
            } else if constexpr (std::is_same_v<T, CancelFrame>) {
                handleCancel(value.callIdentifier);
            } else {
                static_assert(std::is_same_v<T, RefusedFrame>);
                if (m_kind == Kind::accepted)
                    ByteReader::fail("a refusal sent to a listener");
                endOnStrand(State::invalidated,
                    makeError(XPCErrorCode::peerRefused, "the listener refused this process"));
            }
        },
        std::move(frame));
}

void ConnectionCore::showProgress(const std::shared_ptr<progress::Progress>& progress, ProgressCounts counts) const
{
    if (!progress)
        return;
    runGuarded("a progress observer", [&] {
        progress->setTotalUnitCount(counts.totalUnitCount);
        progress->setCompletedUnitCount(counts.completedUnitCount);
    });
}

ConnectionCore::PendingCall ConnectionCore::takePendingCall(std::uint64_t callIdentifier)
{
    std::lock_guard lock(m_mutex);
    auto found = m_pendingCalls.find(callIdentifier);
    if (found == m_pendingCalls.end()) {
        // Ended on another thread while this frame was on its way in: the
        // ending took the waiting calls and answers them as dropped. The
        // peer did nothing wrong.
        if (m_endReason)
            return {};
        ByteReader::fail("an answer to call " + std::to_string(callIdentifier) + ", which is not waiting");
    }
    auto call = std::move(found->second);
    m_pendingCalls.erase(found);
    return call;
}

void ConnectionCore::handleCall(CallFrame&& frame)
{
    auto identifier = frame.callIdentifier;
    std::shared_ptr<ExportedObject> object;
    std::shared_ptr<Connection> owner;
    foundation::ErrorPointer refusal;
    {
        std::lock_guard lock(m_mutex);
        // Ended by another thread since the frame was read: nobody is left
        // to answer, and nothing would reach the peer.
        if (m_endReason)
            return;
        object = m_exportedObject;
        owner = m_owner.lock();
        if (!object) {
            refusal = makeError(XPCErrorCode::unknownMethod, "this side exports no object");
        } else if (m_exportedInterface && !m_exportedInterface->hasMethod(frame.selector)) {
            refusal = makeError(XPCErrorCode::unknownMethod,
                "the exported interface " + m_exportedInterface->name() + " has no method "
                    + frame.selector.description());
        } else if (!m_incoming.try_emplace(identifier).second) {
            ByteReader::fail("call " + std::to_string(identifier) + " arrived twice");
        }
    }
    if (refusal) {
        log(Tracewell::LogLevel::error, "refused a call: " + refusal->localizedDescription());
        enqueue(encodeReplyFrame(identifier, std::nullopt, refusal.get()));
        return;
    }

    std::shared_ptr<progress::Progress> progress;
    {
        CurrentConnectionScope scope(std::move(owner));
        runGuarded("the exported object", [&] {
            progress = object->handleCall(frame.selector, std::move(frame.payload),
                ReplyHandle(std::make_shared<PendingReply>(weak_from_this(), identifier)));
        });
    }

    // Released after the lock, as what it holds may be the user's.
    std::optional<IncomingCall> answered;
    {
        std::lock_guard lock(m_mutex);
        auto found = m_incoming.find(identifier);
        if (found == m_incoming.end())
            return;
        auto& call = found->second;
        call.delivering = false;
        call.progress = progress;
        if (call.deferredAnswer)
            answered.emplace(answerLocked(found, std::move(*call.deferredAnswer)));
    }
    // Changes until the first flush ride along with it, or with the reply
    // when that comes first; most calls are answered before it, so they
    // are observed only from then on.
    if (progress && !answered)
        scheduleFirstFlush(identifier);
}

void ConnectionCore::observeProgress(std::uint64_t callIdentifier)
{
    std::shared_ptr<progress::Progress> progress;
    {
        std::lock_guard lock(m_mutex);
        auto found = m_incoming.find(callIdentifier);
        if (found == m_incoming.end() || !found->second.progress)
            return;
        progress = found->second.progress;
    }
    // Set until the flush below: changes meanwhile ride along with it.
    auto scheduled = std::make_shared<std::atomic<bool>>(true);
    auto observation
        = progress->observe([weak = weak_from_this(), callIdentifier, scheduled](const progress::Progress::Snapshot&) {
              if (scheduled->exchange(true))
                  return;
              if (auto self = weak.lock())
                  boost::asio::post(self->m_strand, [self, callIdentifier] { self->flushProgress(callIdentifier); });
          });
    {
        std::lock_guard lock(m_mutex);
        auto found = m_incoming.find(callIdentifier);
        // Answered from another thread meanwhile: the reply had the counts.
        if (found == m_incoming.end())
            return;
        found->second.observation = std::exchange(observation, {});
        found->second.flushScheduled = std::move(scheduled);
    }
    flushProgress(callIdentifier);
}

void ConnectionCore::scheduleFirstFlush(std::uint64_t callIdentifier)
{
    m_progressDue.push_back(callIdentifier);
    if (m_progressTimerArmed)
        return;
    m_progressTimerArmed = true;
    m_progressTimer.expires_after(kFirstProgressDelay);
    m_progressTimer.async_wait([weak = weak_from_this()](const boost::system::error_code& error) {
        auto self = weak.lock();
        if (!self)
            return;
        self->m_progressTimerArmed = false;
        if (error || self->m_ended.load())
            return;
        for (auto identifier : std::exchange(self->m_progressDue, {}))
            self->observeProgress(identifier);
    });
}

void ConnectionCore::handleCancel(std::uint64_t callIdentifier)
{
    std::shared_ptr<progress::Progress> progress;
    {
        std::lock_guard lock(m_mutex);
        // A cancel that crossed the answer on the way has nothing left to cancel.
        if (auto found = m_incoming.find(callIdentifier); found != m_incoming.end())
            progress = found->second.progress;
    }
    if (progress)
        runGuarded("a cancellation handler", [&] { progress->cancel(); });
}

void ConnectionCore::answer(std::uint64_t callIdentifier, foundation::Data frame, AnswerKind kind)
{
    // Released after the lock, as what it holds may be the user's.
    std::optional<IncomingCall> answered;
    std::lock_guard lock(m_mutex);
    auto found = m_incoming.find(callIdentifier);
    if (found == m_incoming.end())
        return;
    auto& call = found->second;
    if (call.delivering) {
        call.deferredAnswer = Answer { std::move(frame), kind };
        return;
    }
    answered.emplace(answerLocked(found, Answer { std::move(frame), kind }));
}

ConnectionCore::IncomingCall ConnectionCore::answerLocked(IncomingCalls::iterator found, Answer answer)
{
    auto callIdentifier = found->first;
    auto call = std::move(found->second);
    m_incoming.erase(found);
    if (auto counts = unsentProgressLocked(call)) {
        if (answer.kind == AnswerKind::reply)
            appendReplyProgress(answer.frame, *counts);
        else
            enqueueLocked(encodeProgressFrame(callIdentifier, *counts));
    }
    enqueueLocked(std::move(answer.frame));
    return call;
}

std::optional<ProgressCounts> ConnectionCore::unsentProgressLocked(IncomingCall& call)
{
    if (!call.progress)
        return std::nullopt;
    auto snapshot = call.progress->snapshot();
    ProgressCounts counts { snapshot.totalUnitCount, snapshot.completedUnitCount };
    if (call.sent == counts)
        return std::nullopt;
    call.sent = counts;
    return counts;
}

void ConnectionCore::flushProgress(std::uint64_t callIdentifier)
{
    std::lock_guard lock(m_mutex);
    auto found = m_incoming.find(callIdentifier);
    if (found == m_incoming.end() || found->second.delivering)
        return;
    auto& call = found->second;
    // Cleared before the counts are read: a change after this schedules
    // another flush.
    if (call.flushScheduled)
        call.flushScheduled->store(false);
    if (auto counts = unsentProgressLocked(call))
        enqueueLocked(encodeProgressFrame(callIdentifier, *counts));
}

std::optional<ConnectionCore::Ending> ConnectionCore::beginEndingLocked(State state, foundation::ErrorPointer reason,
    Notify notify)
{
    if (m_state == State::invalidated || (m_state == State::interrupted && state == State::interrupted))
        return std::nullopt;
    m_endReason = reason;
    Ending ending { state, std::move(reason), notify, std::exchange(m_pendingCalls, {}), std::exchange(m_incoming, {}),
        {}, {}, {} };
    m_state = state;
    m_ended.store(true);
    m_descriptor = -1;
    m_outgoing.clear();
    m_queuedBytes = 0;
    if (state == State::interrupted) {
        ending.handler = m_interruptionHandler;
    } else {
        ending.handler = std::move(m_invalidationHandler);
        ending.otherHandler = std::move(m_interruptionHandler);
        ending.exportedObject = std::move(m_exportedObject);
    }
    return ending;
}

void ConnectionCore::invalidate(Notify notify)
{
    std::optional<Ending> ending;
    {
        std::lock_guard lock(m_mutex);
        ending = beginEndingLocked(State::invalidated,
            makeError(XPCErrorCode::connectionInvalid, "the connection was invalidated"), notify);
    }
    if (!ending)
        return;
    boost::asio::post(m_strand,
        [self = shared_from_this(), ending = std::move(*ending)]() mutable { self->finishEnding(std::move(ending)); });
}

void ConnectionCore::refuse()
{
    boost::asio::post(m_strand, [self = shared_from_this()] {
        // Best effort: the refusal is tiny and the socket fresh; a peer that
        // misses it still sees the socket close.
        if (self->m_socket.is_open())
            sendWithoutBlocking(self->m_socket.native_handle(), encodeRefusedFrame());
    });
    invalidate(Notify::handlers);
}

void ConnectionCore::breakConnection(foundation::ErrorPointer reason)
{
    State state;
    {
        std::lock_guard lock(m_mutex);
        state = breakingStateLocked(reason);
    }
    endOnStrand(state, std::move(reason));
}

ConnectionCore::State ConnectionCore::breakingStateLocked(foundation::ErrorPointer& reason) const
{
    auto state = (m_kind != Kind::accepted && m_state == State::open) ? State::interrupted : State::invalidated;
    if (state == State::invalidated && isXPCError(*reason, XPCErrorCode::connectionInterrupted))
        reason = makeError(XPCErrorCode::connectionInvalid, reason->localizedDescription());
    return state;
}

void ConnectionCore::endOnStrand(State state, foundation::ErrorPointer reason)
{
    std::optional<Ending> ending;
    {
        std::lock_guard lock(m_mutex);
        ending = beginEndingLocked(state, std::move(reason), Notify::handlers);
    }
    if (ending)
        finishEnding(std::move(*ending));
}

void ConnectionCore::finishEnding(Ending ending)
{
    closeSocket();
    // Before the handlers run: whoever learns of the end may connect again.
    m_slot.release();
    m_progressTimer.cancel();
    m_progressDue.clear();
    for (auto& [identifier, call] : ending.pending) {
        if (call.errorHandler && *call.errorHandler)
            runGuarded("a proxy error handler", [&] { (*call.errorHandler)(*ending.reason); });
        if (call.reply)
            runGuarded("a reply handler", [&] { call.reply(DroppedReply { ending.reason }); });
    }
    ending.pending.clear();
    ending.incoming.clear();
    if (ending.notify == Notify::handlers && ending.handler)
        runGuarded(ending.state == State::interrupted ? "the interruption handler" : "the invalidation handler",
            ending.handler);
    // The handlers and the exported object go here, on the strand and
    // outside the lock, once nothing will call them again.
}

void ConnectionCore::closeSocket()
{
    boost::system::error_code ignored;
    m_socket.close(ignored);
}

} // namespace platform::xpc::detail
