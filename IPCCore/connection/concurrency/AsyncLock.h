#pragma once

// AsyncLock: mutual exclusion for tasks that hold it across suspensions.
// Use it only where a task's critical section must suspend (the event
// subscription engine's updates, one at a time); a `std::mutex` serves every
// section that does not, and is never held across `co_await`.
//
// `co_await lock.lock()` suspends the task until the lock is free, handing it
// over in the order the tasks asked (first come, first served); `unlock()`
// passes it to the next waiter, whose task resumes on its own pool. Waiting
// is not ended by cancellation: the holder's work decides how long it takes.
// Unlock from the task that locked, once; `Guard` does that on every path.
//
//     co_await lock.lock();
//     AsyncLock::Guard guard(lock);
//     co_await doSomethingThatSuspends();

#include "platform/concurrency/CheckedContinuation.h"
#include "platform/concurrency/Task.h"

#include <deque>
#include <mutex>

namespace IPCCore {

class AsyncLock {
public:
    AsyncLock() = default;
    AsyncLock(const AsyncLock&) = delete;
    AsyncLock& operator=(const AsyncLock&) = delete;

    platform::concurrency::Task<void> lock();
    void unlock();

    // Unlocks a lock already held when it goes out of scope.
    class Guard {
    public:
        explicit Guard(AsyncLock& lock)
            : m_lock(lock)
        {
        }
        ~Guard() { m_lock.unlock(); }
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;

    private:
        AsyncLock& m_lock;
    };

private:
    std::mutex m_mutex;
    bool m_isLocked = false; // guarded by m_mutex
    std::deque<platform::concurrency::CheckedContinuation<void>> m_waiters; // guarded by m_mutex
};

} // namespace IPCCore
