#pragma once

// Gate: the downstream end of a subscription that delivers from a lock of its
// own (merges, throttles, scheduled delivery, futures, one-shot sources).
// It is the subscription the downstream holds. It serializes deliveries,
// drops them once cancelled or completed, and lets go of the downstream only
// when no delivery of its own is on the stack.
//
// Cancelling runs `onCancel` (to cancel upstream subscriptions) once, never
// under the gate's lock: when the cancel comes from inside one of the gate's
// own deliveries, or cannot wait for the lock (DeliveryLock.h), whoever holds
// the lock runs it as the delivery unwinds.
//
// Private machinery of platform/reactive.

#include "platform/reactive/Subscriber.h"
#include "platform/reactive/detail/DeliveryLock.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <utility>

namespace platform::reactive::detail {

template<class Output, class Failure>
class Gate : public Cancellable,
             public std::enable_shared_from_this<Gate<Output, Failure>>,
             private DeliveryLock::Cleanup {
public:
    explicit Gate(SubscriberPtr<Output, Failure> downstream)
        : m_lock(*this)
        , m_downstream(std::move(downstream))
    {
    }

    // Hands the downstream this gate as its subscription. Call once, first.
    void open()
    {
        std::unique_lock lock(m_lock);
        ++m_depth;
        m_downstream->receiveSubscription(this->shared_from_this());
        --m_depth;
        settle(lock);
    }

    // False when the gate no longer delivers.
    bool send(const Output& value)
    {
        std::unique_lock lock(m_lock);
        const bool deliver = m_active.load();
        if (deliver) {
            ++m_depth;
            m_downstream->receive(value);
            --m_depth;
        }
        settle(lock);
        return deliver;
    }

    // Delivers the completion unless cancelled or completed before; the gate
    // delivers nothing afterwards. False when nothing was delivered.
    bool complete(const Completion<Failure>& completion)
    {
        std::unique_lock lock(m_lock);
        const bool deliver = m_active.exchange(false);
        if (deliver) {
            ++m_depth;
            m_downstream->receiveCompletion(completion);
            --m_depth;
        }
        settle(lock);
        return deliver;
    }

    // Runs `body` under the gate's lock, where it may `send` or `complete`
    // (the lock is recursive): for state that decides what to deliver.
    template<class Body>
    void withLock(Body&& body)
    {
        std::unique_lock lock(m_lock);
        body();
        settle(lock);
    }

    bool isActive() const noexcept { return m_active.load(); }

    void cancel() final
    {
        if (m_cancelRequested.exchange(true))
            return;
        m_active.store(false);
        if (!m_lock.lockUnlessHeldElsewhere())
            return;
        std::unique_lock lock(m_lock, std::adopt_lock);
        settle(lock);
    }

protected:
    // Cancels what feeds this gate. Runs once, without the gate's lock.
    virtual void onCancel() { }

private:
    // A cancel that could not take the lock asked for this.
    void cleanUpAfterUnlock() final
    {
        if (!m_lock.tryLockOrRequest())
            return;
        std::unique_lock lock(m_lock, std::adopt_lock);
        settle(lock);
    }

    // Ends every locked operation: once the gate is inactive and none of its
    // deliveries is on the stack, lets go of the downstream and runs
    // `onCancel`, both after letting go of the lock.
    void settle(std::unique_lock<DeliveryLock>& lock)
    {
        if (m_depth > 0 || m_active.load() || !m_lock.isHeldOnce())
            return;
        auto released = std::move(m_downstream);
        const bool runOnCancel = m_cancelRequested.load() && !std::exchange(m_onCancelRan, true);
        if (!released && !runOnCancel)
            return;
        // Held until the lock is gone: the last reference may be ours.
        auto self = this->shared_from_this();
        lock.unlock();
        released.reset();
        if (runOnCancel)
            onCancel();
    }

    DeliveryLock m_lock;
    // Written without the lock by a cancel that may not wait for it; read
    // under it before each delivery.
    std::atomic<bool> m_active { true };
    std::atomic<bool> m_cancelRequested { false };
    // Guarded by m_lock.
    SubscriberPtr<Output, Failure> m_downstream;
    unsigned m_depth = 0;
    bool m_onCancelRan = false;
};

} // namespace platform::reactive::detail
