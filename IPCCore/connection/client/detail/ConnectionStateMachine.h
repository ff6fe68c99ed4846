#pragma once

// ConnectionStateMachine: the IPC client's one record of where its connection
// stands: which connection is current, how far it has come, and which retry
// is pending. It only decides; the client makes the connections, runs the
// tasks and makes its connection expectation follow `isEstablished()` after
// every change. It has no lock of its own: the client calls it under its
// lock, so each event is one step.
//
// Phases of the current connection:
//   idle         no connection yet
//   connecting   made; its handshake is on its way, or the server rejected it
//   handshaken   the server accepted the handshake; subscriptions are being
//                announced
//   established  requests may go
//   lost         the connection ended; a retry is pending
//
// Whatever order the events arrive in:
// - the client is established only on a connection whose end has not been
//   reported;
// - a lost client always has a pending retry, until the retry itself (or a
//   start) begins the next attempt;
// - an event about a connection or retry that is no longer current changes
//   nothing.
//
//     auto generation = state.beginAttempt();          // start()
//     if (state.handshakeAnswered(generation)) ...      // the server said yes
//     if (auto retry = state.connectionEnded(generation)) schedule(*retry);
//     if (auto next = state.takeDueRetry(retry)) connect(*next);

#include <cstdint>
#include <optional>
#include <string_view>

namespace IPCCore::detail {

class ConnectionStateMachine {
public:
    enum class Phase { idle, connecting, handshaken, established, lost };
    using Generation = std::uint64_t;
    using RetryIdentifier = std::uint64_t;

    // A new connection becomes current, connecting; returns its generation
    // (1, 2, ...). A pending retry stays pending.
    Generation beginAttempt();

    // The server accepted the handshake of `generation`: true, and
    // handshaken, when that connection is current and still connecting.
    bool handshakeAnswered(Generation generation);

    // Requests may go over `generation`: true, and established, when that
    // connection is current and handshaken.
    bool establish(Generation generation);

    // The connection `generation` ended. When it was current and not lost
    // already, the client is lost and a new retry replaces the pending one:
    // its identifier is returned, for the client to schedule. Otherwise none.
    std::optional<RetryIdentifier> connectionEnded(Generation generation);

    // The client's service announced its start. Unless established, a new
    // retry replaces the pending one and is returned, to be scheduled at
    // once. Established, the announcement only drops the pending retry (the
    // server's own announcement can arrive after the client reached it).
    std::optional<RetryIdentifier> serverStarted();

    // The retry `retry` is due. When it is still the pending one it is taken;
    // then, unless established, a new attempt begins and its generation is
    // returned. Otherwise none.
    std::optional<Generation> takeDueRetry(RetryIdentifier retry);

    Phase phase() const { return m_phase; }
    bool isEstablished() const { return m_phase == Phase::established; }
    // The current connection's generation; 0 before the first attempt.
    Generation current() const { return m_current; }
    // Whether `generation` is current and has not ended.
    bool isAlive(Generation generation) const;
    // Whether subscriptions may be announced over `generation`: current, and
    // its handshake accepted.
    bool acceptsSubscriptions(Generation generation) const;
    std::optional<RetryIdentifier> pendingRetry() const { return m_pendingRetry; }

    static std::string_view name(Phase phase);

private:
    Phase m_phase = Phase::idle;
    Generation m_current = 0;
    std::optional<RetryIdentifier> m_pendingRetry;
    RetryIdentifier m_lastRetry = 0;
};

} // namespace IPCCore::detail
