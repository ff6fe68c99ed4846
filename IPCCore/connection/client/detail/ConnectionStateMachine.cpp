/*
 * Each event first checks that the generation or retry it names is still current and that the
 * phase allows it, then moves the phase; a stale event returns false or none and changes nothing.
 * Generations and retry identifiers come from separate counters that only ever grow.
 */
#include "IPCCore/connection/client/detail/ConnectionStateMachine.h"

namespace IPCCore::detail {

// Pre-increment makes the first generation 1, so 0 from `current()` means no attempt yet;
// `m_pendingRetry` is left untouched.
ConnectionStateMachine::Generation ConnectionStateMachine::beginAttempt()
{
    m_phase = Phase::connecting;
    return ++m_current;
}

bool ConnectionStateMachine::handshakeAnswered(Generation generation)
{
    // For example, after two `beginAttempt` calls an answer for generation 1 fails here, since
    // only 2 is current.
    if (generation != m_current || m_phase != Phase::connecting)
        return false;
    m_phase = Phase::handshaken;
    return true;
}

bool ConnectionStateMachine::establish(Generation generation)
{
    if (generation != m_current || m_phase != Phase::handshaken)
        return false;
    m_phase = Phase::established;
    return true;
}

std::optional<ConnectionStateMachine::RetryIdentifier> ConnectionStateMachine::connectionEnded(Generation generation)
{
    // `isAlive` rejects idle and lost, so a second report of the same end returns none.
    if (!isAlive(generation))
        return std::nullopt;
    m_phase = Phase::lost;
    // Identifiers never repeat, so a retry scheduled before this one no longer matches in
    // `takeDueRetry`.
    m_pendingRetry = ++m_lastRetry;
    return m_pendingRetry;
}

std::optional<ConnectionStateMachine::RetryIdentifier> ConnectionStateMachine::serverStarted()
{
    if (isEstablished()) {
        m_pendingRetry.reset();
        return std::nullopt;
    }
    m_pendingRetry = ++m_lastRetry;
    return m_pendingRetry;
}

std::optional<ConnectionStateMachine::Generation> ConnectionStateMachine::takeDueRetry(RetryIdentifier retry)
{
    // Also false when no retry is pending.
    if (m_pendingRetry != retry)
        return std::nullopt;
    m_pendingRetry.reset();
    // Established meanwhile, for example by a start: the retry is used up and no attempt begins.
    if (isEstablished())
        return std::nullopt;
    return beginAttempt();
}

bool ConnectionStateMachine::isAlive(Generation generation) const
{
    return generation == m_current && m_phase != Phase::idle && m_phase != Phase::lost;
}

bool ConnectionStateMachine::acceptsSubscriptions(Generation generation) const
{
    return generation == m_current && (m_phase == Phase::handshaken || m_phase == Phase::established);
}

std::string_view ConnectionStateMachine::name(Phase phase)
{
    switch (phase) {
    case Phase::idle:
        return "idle";
    case Phase::connecting:
        return "connecting";
    case Phase::handshaken:
        return "handshaken";
    case Phase::established:
        return "established";
    case Phase::lost:
        return "lost";
    }
    // Reached only for a value outside the enum's five phases.
    return "unknown";
}

} // namespace IPCCore::detail
