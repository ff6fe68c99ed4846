#pragma once

// The lock a source holds while it delivers downstream. Recursive, because a
// subscriber may send, subscribe or cancel on the same source from inside a
// delivery; held across the delivery, so that a cancel from another thread
// waits for a delivery in progress and no value arrives after it returns.
//
// A cancel made while the thread already delivers from another source does
// not wait (`lockUnlessHeldElsewhere`): waiting there could deadlock against
// a thread that delivers the other way round. Such a cancel still stops
// every delivery that has not begun, and the holder finishes its work: it
// may have looked for that work just before the cancel marked it, so the
// cancel also leaves a request that the holder's final unlock sees, and the
// lock's owner (`Cleanup`) is called back after that unlock to do it.
//
// Private machinery of platform/reactive.

#include <atomic>
#include <chrono>
#include <thread>

namespace platform::reactive::detail {

// Makes every other thread of the process pass a full memory barrier, so
// that the holder's unlock needs none (an asymmetric barrier).
void heavyBarrier() noexcept;

class DeliveryLock {
public:
    // What a lock's owner does once a cleanup was requested: take the lock
    // without waiting (`tryLockOrRequest`) and release what was cancelled.
    class Cleanup {
    public:
        virtual void cleanUpAfterUnlock() = 0;

    protected:
        ~Cleanup() = default;
    };

    explicit DeliveryLock(Cleanup& owner) noexcept
        : m_owner(owner)
    {
    }

    void lock()
    {
        const void* self = threadTag();
        // Relaxed: only the owning thread ever stores its own tag, so a
        // thread reads its own tag here only if it stored it itself.
        if (m_holder.load(std::memory_order_relaxed) == self) {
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
        m_holder.store(nullptr, std::memory_order_relaxed);
        --t_held;
        m_state.store(kFree, std::memory_order_release);
        // Only a compiler barrier: a requester's heavy barrier orders this
        // unlock against its request.
        std::atomic_signal_fence(std::memory_order_seq_cst);
        if (m_cleanupRequested.load(std::memory_order_relaxed)
            && m_cleanupRequested.exchange(false, std::memory_order_acquire))
            m_owner.cleanUpAfterUnlock();
    }

    // Locks, except that a thread holding another delivery lock does not
    // wait for this one: false then, and nothing is locked.
    bool lockUnlessHeldElsewhere()
    {
        const void* self = threadTag();
        if (m_holder.load(std::memory_order_relaxed) == self) {
            ++m_depth;
            return true;
        }
        if (t_held != 0)
            return tryLockOrRequest();
        lockSlowOrFast();
        acquired(self);
        return true;
    }

    // Locks if that needs no waiting. Otherwise leaves a request that the
    // holder's final unlock sees: either this takes the lock after all, or
    // the holder calls `Cleanup` after it lets go. False then.
    bool tryLockOrRequest()
    {
        const void* self = threadTag();
        if (m_holder.load(std::memory_order_relaxed) == self) {
            ++m_depth;
            return true;
        }
        if (!tryLock()) {
            m_cleanupRequested.store(true, std::memory_order_relaxed);
            heavyBarrier();
            if (!tryLock())
                return false;
        }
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
        m_holder.store(self, std::memory_order_relaxed);
        ++t_held;
    }

    static const void* threadTag() noexcept
    {
        thread_local const char tag = 0;
        return &tag;
    }

    // How many delivery locks this thread holds.
    static inline thread_local unsigned t_held = 0;

    Cleanup& m_owner;
    std::atomic<unsigned> m_state { kFree };
    std::atomic<const void*> m_holder { nullptr };
    std::atomic<bool> m_cleanupRequested { false };
    // Guarded by the lock.
    unsigned m_depth = 0;
};

} // namespace platform::reactive::detail
