#pragma once

// The shared state of a subject: its subscribers in subscription order, its
// completion once sent, and for a current-value subject the value.
//
// One delivery lock guards it all and is held while values go out, so sends
// from several threads are delivered one at a time, and a cancel from another
// thread waits for a delivery in progress. Subscribers added or cancelled
// during a delivery are kept in place, marked, until the outermost delivery
// of this thread ends; they are released after the lock is let go.
//
// Private machinery of platform/reactive.

#include "platform/reactive/Subscriber.h"
#include "platform/reactive/detail/DeliveryLock.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace platform::reactive::detail {

// The subscription of a subscriber that arrives after the end: nothing to cancel.
std::shared_ptr<Cancellable> finishedSubscription();

template<class Output, class Failure>
class SubjectCore : public std::enable_shared_from_this<SubjectCore<Output, Failure>>,
                    private DeliveryLock::Cleanup {
public:
    using Downstream = SubscriberPtr<Output, Failure>;

    SubjectCore()
        : m_lock(*this)
    {
    }
    explicit SubjectCore(Output current)
        : m_lock(*this)
        , m_current(std::move(current))
    {
    }

    void subscribe(Downstream downstream)
    {
        std::unique_lock lock(m_lock);
        if (m_completion) {
            const Completion<Failure> completion = *m_completion;
            lock.unlock();
            downstream->receiveSubscription(finishedSubscription());
            downstream->receiveCompletion(completion);
            return;
        }
        auto conduit = std::make_shared<Conduit>(this->shared_from_this(), std::move(downstream));
        m_conduits.push_back(conduit);
        Turn turn(*this, lock);
        conduit->downstream->receiveSubscription(conduit);
        if (m_current && conduit->active.load()) {
            // A copy: a send from inside the delivery replaces the value.
            const Output current = *m_current;
            conduit->downstream->receive(current);
        }
    }

    void send(const Output& value)
    {
        std::unique_lock lock(m_lock);
        if (m_completion)
            return;
        if (m_current)
            *m_current = value;
        Turn turn(*this, lock);
        // Those who subscribe during this delivery do not get this value.
        const std::size_t count = m_conduits.size();
        for (std::size_t i = 0; i < count; ++i) {
            Conduit& conduit = *m_conduits[i];
            if (conduit.active.load())
                conduit.downstream->receive(value);
        }
    }

    void send(const Completion<Failure>& completion)
    {
        std::unique_lock lock(m_lock);
        if (m_completion)
            return;
        m_completion = completion;
        Turn turn(*this, lock);
        const std::size_t count = m_conduits.size();
        for (std::size_t i = 0; i < count; ++i) {
            Conduit& conduit = *m_conduits[i];
            if (!conduit.active.exchange(false))
                continue;
            m_hasInactive.store(true);
            conduit.downstream->receiveCompletion(completion);
        }
    }

    Output current()
    {
        std::lock_guard lock(m_lock);
        return *m_current;
    }

private:
    struct Conduit final : Cancellable {
        Conduit(std::shared_ptr<SubjectCore> core, Downstream downstream)
            : core(std::move(core))
            , downstream(std::move(downstream))
        {
        }
        void cancel() override { core->remove(*this); }

        // Kept until the subscriber lets go of this subscription, so that a
        // cancel always finds the subject.
        const std::shared_ptr<SubjectCore> core;
        // Guarded by the core's lock.
        Downstream downstream;
        // Cleared, possibly without the lock, by a cancel; read under it
        // before each delivery.
        std::atomic<bool> active { true };
    };

    // A delivery on this thread: removals wait for its end, and at its end
    // what was removed is released after the lock.
    class Turn {
    public:
        Turn(SubjectCore& core, std::unique_lock<DeliveryLock>& lock)
            : m_core(core)
            , m_lock(lock)
        {
            ++m_core.m_depth;
        }
        ~Turn()
        {
            --m_core.m_depth;
            m_core.releaseInactive(m_lock);
        }

    private:
        SubjectCore& m_core;
        std::unique_lock<DeliveryLock>& m_lock;
    };

    void remove(Conduit& conduit)
    {
        if (!conduit.active.exchange(false))
            return;
        m_hasInactive.store(true);
        // A cancel that may not wait leaves the conduit to the holder.
        if (!m_lock.lockUnlessHeldElsewhere())
            return;
        std::unique_lock lock(m_lock, std::adopt_lock);
        releaseInactive(lock);
    }

    // A cancel that could not take the lock asked for this.
    void cleanUpAfterUnlock() final
    {
        if (!m_lock.tryLockOrRequest())
            return;
        std::unique_lock lock(m_lock, std::adopt_lock);
        releaseInactive(lock);
    }

    // Once no delivery is on the stack, drops the conduits no longer
    // delivered to, after letting go of the lock.
    void releaseInactive(std::unique_lock<DeliveryLock>& lock)
    {
        if (m_depth > 0 || !m_lock.isHeldOnce() || !m_hasInactive.load())
            return;
        auto released = takeInactive();
        lock.unlock();
    }

    struct Released {
        std::vector<std::shared_ptr<Conduit>> conduits;
        std::vector<Downstream> downstreams;
    };

    // The conduits no longer delivered to, and their subscribers, to be
    // destroyed once the lock is let go: destroying them runs subscribers'
    // destructors, which may cancel or send.
    Released takeInactive()
    {
        Released released;
        m_hasInactive.store(false);
        auto firstInactive = std::stable_partition(
            m_conduits.begin(), m_conduits.end(), [](const std::shared_ptr<Conduit>& c) { return c->active.load(); });
        for (auto it = firstInactive; it != m_conduits.end(); ++it) {
            released.downstreams.push_back(std::move((*it)->downstream));
            released.conduits.push_back(std::move(*it));
        }
        m_conduits.erase(firstInactive, m_conduits.end());
        return released;
    }

    DeliveryLock m_lock;
    // Guarded by m_lock.
    std::vector<std::shared_ptr<Conduit>> m_conduits;
    std::optional<Completion<Failure>> m_completion;
    std::optional<Output> m_current;
    unsigned m_depth = 0;
    // Set, possibly without the lock, when a conduit turns inactive.
    std::atomic<bool> m_hasInactive { false };
};

} // namespace platform::reactive::detail
