#pragma once

// ConnectionCore: the machinery behind one `Connection`, shared with the
// proxies, reply handles and pending socket operations that outlive a call.
//
// Threading: socket operations, frame handling and every user callback run on
// `m_strand`. Callers on other threads (new calls, answers, cancellations,
// invalidation) take `m_mutex` for short sections: the state, the waiting
// calls, the calls being served and the outgoing queue live under it, so a
// call or an answer given on any thread goes straight to the socket when
// nothing else is queued (the fast path), and a connection that has ended
// refuses new calls at once. No user code runs, and no user object is
// destroyed, while `m_mutex` is held.
//
// Progress of a served call travels in its reply when the call is answered
// soon; the first progress frame of a call waits a moment for that, and later
// changes are sent from the strand, one flush at a time.

#include "logging/LogLevel.h"
#include "platform/foundation/Data.h"
#include "platform/foundation/Error.h"
#include "platform/progress/Progress.h"
#include "platform/xpc/CallResult.h"
#include "platform/xpc/Interface.h"
#include "platform/xpc/PeerCredentials.h"
#include "platform/xpc/detail/Frame.h"
#include "platform/xpc/detail/DrainingRead.h"
#include "platform/xpc/detail/FrameReader.h"
#include "platform/xpc/detail/Runtime.h"

#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/steady_timer.hpp>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace Tracewell {
class Logger;
}

namespace platform::xpc {
class Connection;
class ExportedObject;
} // namespace platform::xpc

namespace platform::xpc::detail {

class ListenerCore;
class ConnectionCore;

// A place among a listener's open connections, given back when released or
// destroyed.
class ConnectionSlot {
public:
    ConnectionSlot() = default;
    explicit ConnectionSlot(std::shared_ptr<std::atomic<std::size_t>> openConnections)
        : m_openConnections(std::move(openConnections))
    {
    }
    ConnectionSlot(ConnectionSlot&& other) noexcept
        : m_openConnections(std::exchange(other.m_openConnections, nullptr))
    {
    }
    ConnectionSlot& operator=(ConnectionSlot&& other) noexcept
    {
        release();
        m_openConnections = std::exchange(other.m_openConnections, nullptr);
        return *this;
    }
    ~ConnectionSlot() { release(); }

    void release()
    {
        if (auto count = std::exchange(m_openConnections, nullptr))
            count->fetch_sub(1);
    }

private:
    std::shared_ptr<std::atomic<std::size_t>> m_openConnections;
};

// The answer state shared by the copies of one `ReplyHandle`.
class PendingReply {
public:
    PendingReply(std::weak_ptr<ConnectionCore> connection, std::uint64_t callIdentifier)
        : m_connection(std::move(connection))
        , m_callIdentifier(callIdentifier)
    {
    }
    PendingReply(const PendingReply&) = delete;
    PendingReply& operator=(const PendingReply&) = delete;
    // Unanswered: tells the caller that the reply was dropped.
    ~PendingReply();

    bool send(std::optional<foundation::Data> data, foundation::ErrorPointer error);
    bool isPending() const { return !m_answered.load(); }

private:
    std::weak_ptr<ConnectionCore> m_connection;
    std::uint64_t m_callIdentifier;
    std::atomic<bool> m_answered { false };
};

class ConnectionCore : public std::enable_shared_from_this<ConnectionCore> {
public:
    using Socket = boost::asio::local::stream_protocol::socket;

    enum class Notify { handlers, silently };

    static std::shared_ptr<ConnectionCore> toService(std::string serviceName);
    static std::shared_ptr<ConnectionCore> toEndpoint(std::weak_ptr<ListenerCore> listener);
    // `socket` is connected; the core reads nothing until resumed. The core
    // works on the socket's context, queues at most `maximumQueuedBytes` for
    // its peer and holds `slot` until it ends.
    static std::shared_ptr<ConnectionCore> accepted(Socket socket, PeerCredentials peer,
        std::size_t maximumQueuedBytes, ConnectionSlot slot);

    ConnectionCore(const ConnectionCore&) = delete;
    ConnectionCore& operator=(const ConnectionCore&) = delete;
    ~ConnectionCore();

    void setOwner(std::weak_ptr<Connection> owner);
    void setExportedObject(std::shared_ptr<ExportedObject> object);
    void setExportedInterface(Interface interface);
    void setRemoteObjectInterface(Interface interface);
    std::optional<Interface> remoteObjectInterface() const;
    void setInterruptionHandler(std::function<void()> handler);
    void setInvalidationHandler(std::function<void()> handler);
    void setLogger(std::shared_ptr<Tracewell::Logger> logger);

    std::shared_ptr<progress::Progress> call(const Selector& selector, std::span<const std::uint8_t> payload,
        ReplyHandler reply, std::shared_ptr<const ProxyErrorHandler> errorHandler);
    // Why the connection cannot carry calls any more; null while it can.
    foundation::ErrorPointer unusableReason() const;

    void resume();
    void invalidate(Notify notify);
    // Tells the peer it was refused, then invalidates (with handlers).
    void refuse();

    std::optional<PeerCredentials> peerCredentials() const;
    const std::string& serviceName() const { return m_serviceName; }
    std::string description() const;

private:
    enum class Kind { service, endpoint, accepted };
    enum class State { suspended, connecting, open, interrupted, invalidated };
    enum class AnswerKind { reply, dropped };

    struct PendingCall {
        ReplyHandler reply;
        std::shared_ptr<const ProxyErrorHandler> errorHandler;
        std::weak_ptr<progress::Progress> progress;
    };
    using PendingCalls = std::unordered_map<std::uint64_t, PendingCall>;

    struct Answer {
        foundation::Data frame;
        AnswerKind kind;
    };

    // A call of the peer's that this side has not answered yet.
    struct IncomingCall {
        // The exported object is still handling it; an answer given
        // meanwhile waits here until its progress object is known.
        bool delivering = true;
        std::optional<Answer> deferredAnswer;
        std::shared_ptr<progress::Progress> progress;
        progress::Progress::Observation observation;
        // Set while a flush of this call's progress is on its way to the
        // strand; changes meanwhile ride along with it.
        std::shared_ptr<std::atomic<bool>> flushScheduled;
        std::optional<ProgressCounts> sent;
    };
    using IncomingCalls = std::unordered_map<std::uint64_t, IncomingCall>;

    // What an ending connection hands from under the lock to the strand.
    struct Ending {
        State state;
        foundation::ErrorPointer reason;
        Notify notify;
        PendingCalls pending;
        IncomingCalls incoming;
        std::function<void()> handler;
        // Released after the handler ran, when the connection is invalidated.
        std::shared_ptr<ExportedObject> exportedObject;
        std::function<void()> otherHandler;
    };

    friend class PendingReply;

    ConnectionCore(Kind kind, std::string serviceName, std::weak_ptr<ListenerCore> listener, Socket socket,
        std::size_t maximumQueuedBytes);

    // Any thread.
    void enqueueLocked(foundation::Data frame);
    // Queues a frame the socket did not take; false, with the connection
    // ended, when the peer has left more than the limit unread.
    bool queueLocked(foundation::Data frame);
    void stopWritingLocked();
    // Sends the queued frames from this thread in one system call; what the
    // socket does not take goes out from the strand. No write is under way.
    void sendQueuedLocked();
    void enqueue(foundation::Data frame);
    void cancelCall(std::uint64_t callIdentifier);
    void answer(std::uint64_t callIdentifier, foundation::Data frame, AnswerKind kind);
    // Queues the answer behind the call's last progress counts, which a
    // reply carries itself, and forgets the call. The caller releases what
    // it returns after the lock, as that may hold the user's objects.
    IncomingCall answerLocked(IncomingCalls::iterator found, Answer answer);
    // The call's progress counts when they differ from what was sent last.
    static std::optional<ProgressCounts> unsentProgressLocked(IncomingCall& call);
    foundation::ErrorPointer unusableReasonLocked() const;
    std::optional<Ending> beginEndingLocked(State state, foundation::ErrorPointer reason, Notify notify);
    // Which end breaking the connection is; an interruption's reason becomes
    // an invalidation's when the connection cannot be interrupted.
    State breakingStateLocked(foundation::ErrorPointer& reason) const;
    void log(Tracewell::LogLevel level, const std::string& message) const;
    void runGuarded(std::string_view what, const std::function<void()>& callback) const;

    // Strand only.
    void start();
    void becomeOpen();
    void startWrite();
    void startRead();
    // Writing failed: makes sure the waiting read sees what is there.
    void checkReadSide();
    // Reads once, without the reactor; waits for the next event when
    // nothing is there.
    void readNow();
    void onRead(const boost::system::error_code& error, std::size_t length);
    void processFrames();
    // The frames of one read are handled: what was held back for them goes out.
    void endGathering();
    // Handles the next whole frame in the buffer; false when there is none.
    bool processOneFrame();
    void handleFrame(Frame&& frame);
    void handleCall(CallFrame&& frame);
    // The first flush of a call still unanswered: sends its counts when they
    // changed, and from then on each change.
    void observeProgress(std::uint64_t callIdentifier);
    void handleCancel(std::uint64_t callIdentifier);
    // The waiting call that an answer names, taken from the waiting calls;
    // an empty one when the connection has ended meanwhile. Throws the
    // protocol violation of an answer to a call that is not waiting.
    PendingCall takePendingCall(std::uint64_t callIdentifier);
    // Gives a call's progress object, when the caller still holds one, the
    // counts the serving side reported.
    void showProgress(const std::shared_ptr<progress::Progress>& progress, ProgressCounts counts) const;
    void flushProgress(std::uint64_t callIdentifier);
    void scheduleFirstFlush(std::uint64_t callIdentifier);
    // Ends an established or connecting connection: interrupted when this
    // side connected and it was open, invalidated otherwise.
    void breakConnection(foundation::ErrorPointer reason);
    void endOnStrand(State state, foundation::ErrorPointer reason);
    void finishEnding(Ending ending);
    void closeSocket();

    const Kind m_kind;
    const std::string m_serviceName;
    const std::weak_ptr<ListenerCore> m_listener;
    const std::size_t m_maximumQueuedBytes;
    Strand m_strand;
    std::atomic<std::uint64_t> m_nextCallIdentifier { 1 };
    // Set once the connection is interrupted or invalidated; lets the strand
    // stop reading frames of a connection that user code ended meanwhile.
    std::atomic<bool> m_ended { false };

    mutable std::mutex m_mutex;
    State m_state = State::suspended;                    // guarded by m_mutex
    bool m_resumed = false;                              // guarded by m_mutex
    int m_descriptor = -1;                               // guarded by m_mutex; the socket while open
    PendingCalls m_pendingCalls;                         // guarded by m_mutex
    std::vector<foundation::Data> m_outgoing;            // guarded by m_mutex
    // Bytes in m_outgoing and in the write under way.
    std::size_t m_queuedBytes = 0;                       // guarded by m_mutex
    IncomingCalls m_incoming;                            // guarded by m_mutex
    bool m_writeInFlight = false;                        // guarded by m_mutex
    bool m_writeFailed = false;                          // guarded by m_mutex
    // Set while frames of one read wait to be handled, one per turn: frames
    // sent meanwhile are queued and go out together once the last is handled
    // (m_gathered: some are queued so), one system call instead of one each.
    bool m_gathering = false;                            // guarded by m_mutex
    bool m_gathered = false;                             // guarded by m_mutex
    foundation::ErrorPointer m_endReason;                // guarded by m_mutex; why calls fail now
    std::shared_ptr<ExportedObject> m_exportedObject;    // guarded by m_mutex
    std::optional<Interface> m_exportedInterface;        // guarded by m_mutex
    std::optional<Interface> m_remoteInterface;          // guarded by m_mutex
    std::function<void()> m_interruptionHandler;         // guarded by m_mutex
    std::function<void()> m_invalidationHandler;         // guarded by m_mutex
    std::shared_ptr<Tracewell::Logger> m_logger;         // guarded by m_mutex
    std::weak_ptr<Connection> m_owner;                   // guarded by m_mutex
    std::optional<PeerCredentials> m_peer;               // guarded by m_mutex

    // Strand only.
    ConnectionSlot m_slot;
    Socket m_socket;
    DrainingReactor m_reactor;
    FrameReader m_reader;
    // A read waits in the reactor.
    bool m_readWaiting = false;
    // The waiting read was cancelled to be made again at once.
    bool m_readAgain = false;
    std::vector<foundation::Data> m_writing;
    boost::asio::steady_timer m_progressTimer;
    bool m_progressTimerArmed = false;
    // Calls whose first progress flush, and observation, waits for the timer.
    std::vector<std::uint64_t> m_progressDue;
};

} // namespace platform::xpc::detail
