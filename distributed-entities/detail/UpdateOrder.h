#pragma once

// UpdateOrder: a first-come, first-served asynchronous lock. The serving
// domain holds one per storage across applying an update and handing its
// event to the subscribers' connections, so that every client receives the
// changes of one storage in the order they were applied.
//
// `lock()` completes when the caller's turn comes, in the order the calls
// were made; the returned Turn gives the lock to the next waiter when it is
// destroyed. Safe from any thread. A waiter resumes on its own pool.

#include "platform/concurrency/CheckedContinuation.h"
#include "platform/concurrency/Task.h"

#include <deque>
#include <memory>
#include <mutex>

namespace IPCDistributed::detail {

class UpdateOrder : public std::enable_shared_from_this<UpdateOrder> {
public:
    class Turn {
    public:
        explicit Turn(std::shared_ptr<UpdateOrder> order)
            : m_order(std::move(order))
        {
        }
        Turn(Turn&& other) noexcept = default;
        Turn& operator=(Turn&&) = delete;
        Turn(const Turn&) = delete;
        ~Turn()
        {
            if (m_order)
                m_order->unlock();
        }

    private:
        std::shared_ptr<UpdateOrder> m_order;
    };

    static std::shared_ptr<UpdateOrder> create() { return std::shared_ptr<UpdateOrder>(new UpdateOrder()); }

    platform::concurrency::Task<Turn> lock();

private:
    UpdateOrder() = default;
    void unlock();

    std::mutex m_mutex;
    bool m_isHeld = false; // guarded by m_mutex
    std::deque<platform::concurrency::CheckedContinuation<void>> m_waiters; // guarded by m_mutex
};

} // namespace IPCDistributed::detail
