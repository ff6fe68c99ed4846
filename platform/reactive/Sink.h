#pragma once

// Sink: the subscriber behind `publisher.sink(...)`. It takes every value
// (unlimited demand), calls the closures on the thread that delivers, and
// keeps its subscription until cancelled or completed. The returned
// `AnyCancellable` owns it: cancel or destroy that to stop.

#include "platform/reactive/Publisher.h"

#include <atomic>
#include <memory>
#include <mutex>

namespace platform::reactive {

namespace detail {

template<class Input, class Failure, class OnValue, class OnCompletion>
class SinkSubscriber final : public Subscriber<Input, Failure>, public Cancellable {
public:
    SinkSubscriber(OnCompletion receiveCompletion, OnValue receiveValue)
        : m_receiveCompletion(std::move(receiveCompletion))
        , m_receiveValue(std::move(receiveValue))
    {
    }

    void receiveSubscription(std::shared_ptr<Cancellable> subscription) override
    {
        {
            std::lock_guard lock(m_mutex);
            if (!m_cancelled.load(std::memory_order_relaxed)) {
                m_subscription = std::move(subscription);
                return;
            }
        }
        subscription->cancel();
    }

    void receive(const Input& value) override
    {
        // Relaxed: a cancel from another thread is ordered by the source's
        // delivery lock; this only skips values once cancelled on this thread.
        if (!m_cancelled.load(std::memory_order_relaxed))
            m_receiveValue(value);
    }

    void receiveCompletion(const Completion<Failure>& completion) override
    {
        std::shared_ptr<Cancellable> released;
        {
            std::lock_guard lock(m_mutex);
            released = std::move(m_subscription);
        }
        if (!m_cancelled.load(std::memory_order_relaxed))
            m_receiveCompletion(completion);
    }

    void cancel() override
    {
        std::shared_ptr<Cancellable> subscription;
        {
            std::lock_guard lock(m_mutex);
            m_cancelled.store(true, std::memory_order_relaxed);
            subscription = std::move(m_subscription);
        }
        if (subscription)
            subscription->cancel();
    }

private:
    std::mutex m_mutex;
    std::atomic<bool> m_cancelled { false };
    // Guarded by m_mutex.
    std::shared_ptr<Cancellable> m_subscription;
    OnCompletion m_receiveCompletion;
    OnValue m_receiveValue;
};

template<class Input, class Failure, class OnValue, class OnCompletion, class P>
AnyCancellable sink(const P& publisher, OnCompletion receiveCompletion, OnValue receiveValue)
{
    auto subscriber = std::make_shared<SinkSubscriber<Input, Failure, OnValue, OnCompletion>>(
        std::move(receiveCompletion), std::move(receiveValue));
    publisher.subscribe(subscriber);
    return AnyCancellable(std::shared_ptr<Cancellable>(subscriber, static_cast<Cancellable*>(subscriber.get())));
}

} // namespace detail

} // namespace platform::reactive
