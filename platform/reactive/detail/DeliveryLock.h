#pragma once

// The lock a source holds while it delivers downstream. Recursive, because a
// subscriber may send, subscribe or cancel on the same source from inside a
// delivery; held across the delivery, so that a cancel from another thread
// waits for a delivery in progress and no value arrives after it returns.
//
// A cancel made while the thread already delivers from another source does
// not wait (`lockUnlessHeldElsewhere`): waiting there could deadlock against
// a thread that delivers the other way round. Such a cancel still stops
// every delivery that has not begun, and the holder finishes its work.
//
// Private machinery of platform/reactive.

#include <atomic>
#include <chrono>
#include <thread>

namespace platform::reactive::detail {

class DeliveryLock {
public:
    void lock()
    {
        const void* self = threadTag();
        // Relaxed: only the owning thread ever stores its own tag, so a
        // thread reads its own tag here only if it stored it itself.
        if (m_owner.load(std::memory_order_relaxed) == self) {
            ++m_depth;
            return;
        }
        lockSlowOrFast();
        acquired(self);
    }

    void unlock()
    {
        if (m_depth > 0) {
            --m_depth;
            return;
        }
        m_owner.store(nullptr, std::memory_order_relaxed);
        --t_held;
        m_state.store(kFree, std::memory_order_release);
    }

    // Locks, except that a thread holding another delivery lock does not
    // wait for this one: false then, and nothing is locked.
    bool lockUnlessHeldElsewhere()
    {
        const void* self = threadTag();
        if (m_owner.load(std::memory_order_relaxed) == self) {
            ++m_depth;
            return true;
        }
        if (t_held == 0)
            lockSlowOrFast();
        else if (!tryLock())
            return false;
        acquired(self);
        return true;
    }

    // For the holder: true when it holds the lock once, not recursively.
    bool isHeldOnce() const noexcept { return m_depth == 0; }

private:
    // Every send takes this lock, and two locked instructions (a mutex's
    // lock and unlock) were most of a send's cost. So: a compare-exchange to
    // lock, a plain release store to unlock, and waiters that poll, backing
    // off to short sleeps. Contention is rare (another thread's send or
    // cancel meeting a delivery), and a waiter is never woken late by more
    // than the sleep.
    static constexpr unsigned kFree = 0;
    static constexpr unsigned kHeld = 1;

    bool tryLock()
    {
        unsigned expected = kFree;
        return m_state.compare_exchange_strong(expected, kHeld, std::memory_order_acquire, std::memory_order_relaxed);
    }

    void lockSlowOrFast()
    {
        for (unsigned attempt = 0; !tryLock(); ++attempt) {
            if (attempt < 64)
                continue;
            if (attempt < 128)
                std::this_thread::yield();
            else
                std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
    }

    void acquired(const void* self)
    {
        m_owner.store(self, std::memory_order_relaxed);
        ++t_held;
    }

    static const void* threadTag() noexcept
    {
        thread_local const char tag = 0;
        return &tag;
    }

    // How many delivery locks this thread holds.
    static inline thread_local unsigned t_held = 0;

    std::atomic<unsigned> m_state { kFree };
    std::atomic<const void*> m_owner { nullptr };
    // Guarded by the lock.
    unsigned m_depth = 0;
};

} // namespace platform::reactive::detail
