#pragma once

// The lock a source holds while it delivers downstream. Recursive, because a
// subscriber may send, subscribe or cancel on the same source from inside a
// delivery; held across the delivery, so that a cancel from another thread
// waits for a delivery in progress and no value arrives after it returns.
//
// Private machinery of platform/reactive.

#include <atomic>
#include <mutex>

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
        m_mutex.lock();
        m_owner.store(self, std::memory_order_relaxed);
    }

    void unlock()
    {
        if (m_depth > 0) {
            --m_depth;
            return;
        }
        m_owner.store(nullptr, std::memory_order_relaxed);
        m_mutex.unlock();
    }

private:
    static const void* threadTag() noexcept
    {
        thread_local const char tag = 0;
        return &tag;
    }

    std::mutex m_mutex;
    std::atomic<const void*> m_owner { nullptr };
    // Guarded by m_mutex.
    unsigned m_depth = 0;
};

} // namespace platform::reactive::detail
