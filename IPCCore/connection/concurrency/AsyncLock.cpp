/*
 * Hands the lock out first come, first served: lock() takes a free lock at once or queues the
 * task's continuation, and unlock() either clears the flag when nobody waits or resumes the oldest
 * waiter with the lock still taken.
 */
#include "IPCCore/connection/concurrency/AsyncLock.h"

namespace IPCCore {

using platform::concurrency::CheckedContinuation;
using platform::concurrency::Task;

Task<void> AsyncLock::lock()
{
    co_await platform::concurrency::withCheckedThrowingContinuation<void>(
        "AsyncLock::lock", [this](CheckedContinuation<void> continuation) {
            {
                std::lock_guard lock(m_mutex);
                if (m_isLocked) {
                    m_waiters.push_back(std::move(continuation));
                    return;
                }
                m_isLocked = true;
            }
            // Resumed only after m_mutex is released, never while holding it.
            continuation.resume();
        });
}

void AsyncLock::unlock()
{
    std::optional<CheckedContinuation<void>> next;
    {
        std::lock_guard lock(m_mutex);
        if (m_waiters.empty()) {
            m_isLocked = false;
            return;
        }
        // The lock stays taken: it passes straight to the next waiter.
        next.emplace(std::move(m_waiters.front()));
        m_waiters.pop_front();
    }
    next->resume();
}

} // namespace IPCCore
