#pragma once

// The upstream subscriptions of an operator with several sources, by key, so
// that cancelling the operator cancels every one, including one that arrives
// after the cancel. Subscriptions are cancelled without the lock held.
//
// Private machinery of platform/reactive.

#include "platform/reactive/Subscriber.h"

#include <cstddef>
#include <memory>
#include <mutex>
#include <type_traits>
#include <utility>
#include <vector>

namespace platform::reactive::detail {

class Upstreams {
public:
    // Keeps `subscription`, or cancels it at once when everything has been
    // cancelled already.
    void set(std::size_t key, std::shared_ptr<Cancellable> subscription)
    {
        {
            std::lock_guard lock(m_mutex);
            if (!m_cancelled) {
                m_subscriptions.emplace_back(key, std::move(subscription));
                return;
            }
        }
        subscription->cancel();
    }

    // The stream under `key` has ended: forget its subscription.
    void remove(std::size_t key) { take(key); }

    // Forgets the subscription under `key` and cancels it.
    void cancel(std::size_t key)
    {
        if (auto taken = take(key))
            taken->cancel();
    }

    void cancelAll()
    {
        std::vector<std::pair<std::size_t, std::shared_ptr<Cancellable>>> taken;
        {
            std::lock_guard lock(m_mutex);
            m_cancelled = true;
            taken.swap(m_subscriptions);
        }
        for (auto& [key, subscription] : taken)
            subscription->cancel();
    }

    bool isCancelled()
    {
        std::lock_guard lock(m_mutex);
        return m_cancelled;
    }

private:
    // The subscription under `key`, no longer kept; released by the caller,
    // outside the lock.
    std::shared_ptr<Cancellable> take(std::size_t key)
    {
        std::lock_guard lock(m_mutex);
        for (auto it = m_subscriptions.begin(); it != m_subscriptions.end(); ++it)
            if (it->first == key) {
                auto taken = std::move(it->second);
                m_subscriptions.erase(it);
                return taken;
            }
        return nullptr;
    }

    std::mutex m_mutex;
    // Guarded by m_mutex.
    std::vector<std::pair<std::size_t, std::shared_ptr<Cancellable>>> m_subscriptions;
    bool m_cancelled = false;
};

// The subscriber an operator puts on one of its sources: it hands the
// subscription to the operator's `upstreams` under its key and forwards
// values and completion to `Target::receive(Tag, key, ...)` and
// `Target::complete(Tag, key, ...)`.
template<class Target, class Tag, class Input, class Failure>
class Side final : public Subscriber<Input, Failure> {
public:
    Side(std::shared_ptr<Target> target, std::size_t key)
        : m_target(std::move(target))
        , m_key(key)
    {
    }
    void receiveSubscription(std::shared_ptr<Cancellable> subscription) override
    {
        m_target->upstreams.set(m_key, std::move(subscription));
    }
    void receive(const Input& value) override { m_target->receive(Tag {}, m_key, value); }
    void receiveCompletion(const Completion<Failure>& completion) override
    {
        m_target->upstreams.remove(m_key);
        m_target->complete(Tag {}, m_key, completion);
    }

private:
    const std::shared_ptr<Target> m_target;
    const std::size_t m_key;
};

template<int N>
using SideTag = std::integral_constant<int, N>;

} // namespace platform::reactive::detail
