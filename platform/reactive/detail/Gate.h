#pragma once

// Gate: the downstream end of a subscription that delivers from a lock of its
// own (merges, throttles, scheduled delivery, futures, one-shot sources).
// It is the subscription the downstream holds. It serializes deliveries,
// drops them once cancelled or completed, and lets go of the downstream only
// when no delivery of its own is on the stack.
//
// Cancelling runs `onCancel` (to cancel upstream subscriptions) without the
// gate's lock; when the cancel comes from inside one of the gate's own
// deliveries, `onCancel` waits until that delivery has unwound, so that an
// upstream is never cancelled while this gate's lock is held.
//
// Private machinery of platform/reactive.

#include "platform/reactive/Subscriber.h"
#include "platform/reactive/detail/DeliveryLock.h"

#include <memory>
#include <mutex>
#include <utility>

namespace platform::reactive::detail {

template<class Output, class Failure>
class Gate : public Cancellable, public std::enable_shared_from_this<Gate<Output, Failure>> {
public:
    explicit Gate(SubscriberPtr<Output, Failure> downstream)
        : m_downstream(std::move(downstream))
    {
    }

    // Hands the downstream this gate as its subscription. Call once, first.
    void open()
    {
        std::unique_lock lock(m_lock);
        ++m_depth;
        m_downstream->receiveSubscription(this->shared_from_this());
        endDelivery(lock);
    }

    // False when the gate no longer delivers.
    bool send(const Output& value)
    {
        std::unique_lock lock(m_lock);
        if (!m_active)
            return false;
        ++m_depth;
        m_downstream->receive(value);
        endDelivery(lock);
        return true;
    }

    // Delivers the completion unless cancelled or completed before; the gate
    // delivers nothing afterwards. False when nothing was delivered.
    bool complete(const Completion<Failure>& completion)
    {
        std::unique_lock lock(m_lock);
        if (!m_active)
            return false;
        m_active = false;
        ++m_depth;
        m_downstream->receiveCompletion(completion);
        endDelivery(lock);
        return true;
    }

    // Runs `body` under the gate's lock, where it may `send` or `complete`
    // (the lock is recursive): for state that decides what to deliver.
    template<class Body>
    void withLock(Body&& body)
    {
        std::lock_guard lock(m_lock);
        body();
    }

    bool isActive()
    {
        std::lock_guard lock(m_lock);
        return m_active;
    }

    void cancel() final
    {
        std::unique_lock lock(m_lock);
        if (!m_active || m_cancelled)
            return;
        m_active = false;
        m_cancelled = true;
        if (m_depth > 0) {
            m_cancelPending = true;
            return;
        }
        auto released = std::move(m_downstream);
        lock.unlock();
        released.reset();
        onCancel();
    }

protected:
    // Cancels what feeds this gate. Runs once, without the gate's lock.
    virtual void onCancel() { }

private:
    void endDelivery(std::unique_lock<DeliveryLock>& lock)
    {
        if (--m_depth > 0 || m_active)
            return;
        auto released = std::move(m_downstream);
        const bool runOnCancel = std::exchange(m_cancelPending, false);
        // Held until the lock is gone: the last reference may be ours.
        auto self = this->shared_from_this();
        lock.unlock();
        released.reset();
        if (runOnCancel)
            onCancel();
    }

    DeliveryLock m_lock;
    // Guarded by m_lock.
    SubscriberPtr<Output, Failure> m_downstream;
    unsigned m_depth = 0;
    bool m_active = true;
    bool m_cancelled = false;
    bool m_cancelPending = false;
};

} // namespace platform::reactive::detail
