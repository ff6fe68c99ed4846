/*
 * Implements the turn lock. lock parks the caller's continuation while the lock is held, and
 * unlock passes the lock to the oldest waiter or frees it.
 */
#include "distributed-entities/detail/UpdateOrder.h"

#include <optional>
#include <utility>

namespace IPCDistributed::detail {

using platform::concurrency::CheckedContinuation;
using platform::concurrency::Task;

Task<UpdateOrder::Turn> UpdateOrder::lock()
{
    // The Turn holds this strong reference, so the order outlives every turn it has given out.
    auto self = shared_from_this();
    auto enqueue = [this](CheckedContinuation<void> continuation) {
        std::lock_guard lock(m_mutex);
        if (m_isHeld) {
            m_waiters.push_back(std::move(continuation));
            return;
        }
        m_isHeld = true;
        continuation.resume();
    };
    co_await platform::concurrency::withCheckedThrowingContinuation<void>("UpdateOrder::lock()", std::move(enqueue));
    co_return Turn(std::move(self));
}

void UpdateOrder::unlock()
{
    std::optional<CheckedContinuation<void>> next;
    {
        std::lock_guard lock(m_mutex);
        // The lock becomes free only when no one waits, so a newcomer can never take it ahead of a
        // queued waiter.
        if (m_waiters.empty()) {
            m_isHeld = false;
            return;
        }
        next.emplace(std::move(m_waiters.front()));
        m_waiters.pop_front();
    }
    // The lock passes straight to the next waiter; it stays held.
    next->resume();
}

} // namespace IPCDistributed::detail
