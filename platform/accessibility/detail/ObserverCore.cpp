/*
 * Implements an observer's shared state. The backend calls deliver on its own thread; deliver
 * checks under the mutex that the observer is live, on a queue and registered for the (element,
 * notification) pair, then posts a block that holds the core only weakly. The block calls run,
 * which checks again and calls the callback. setQueue bumps a generation so that blocks posted for
 * an earlier queue stay silent, and invalidate ends delivery for good.
 */
#include "platform/accessibility/detail/ObserverCore.h"

#include "platform/dispatch/MainQueue.h"

#include <utility>

namespace platform::accessibility::detail {

ObserverCore::ObserverCore(AXObserver::Callback callback)
    : m_callback(std::move(callback))
{
}

void ObserverCore::deliver(
    const AXUIElement& registeredOn, const AXUIElement& element, const std::string& notification)
{
    dispatch::MainQueue* queue = nullptr;
    std::uint64_t generation = 0;
    RegistrationKey key { registeredOn, notification };
    {
        std::lock_guard lock(m_mutex);
        if (m_invalidated || !m_queue || !m_registrations.contains(key))
            return;
        queue = m_queue;
        generation = m_generation;
    }
    // The post is made after the lock is released, because run takes the same mutex.
    queue->async([weak = weak_from_this(), key = std::move(key), element, generation] {
        if (auto core = weak.lock())
            core->run(key, element, generation);
    });
}

void ObserverCore::run(const RegistrationKey& key, const AXUIElement& element, std::uint64_t generation)
{
    std::shared_ptr<void> context;
    {
        std::lock_guard lock(m_mutex);
        // Checked again on the queue. Between post and run, the observer may have been
        // invalidated, moved to another queue (the generation differs), or had this registration
        // erased.
        if (m_invalidated || !m_queue || generation != m_generation)
            return;
        auto registration = m_registrations.find(key);
        if (registration == m_registrations.end())
            return;
        // The context is held weakly, so if its owner has released it, the callback gets a null
        // pointer.
        context = registration->second.lock();
    }
    // The callback runs outside the lock, so it may add or remove registrations.
    m_callback(element, key.notification, context);
}

bool ObserverCore::insert(RegistrationKey key, std::weak_ptr<void> context)
{
    std::lock_guard lock(m_mutex);
    return m_registrations.emplace(std::move(key), std::move(context)).second;
}

bool ObserverCore::erase(const RegistrationKey& key)
{
    std::lock_guard lock(m_mutex);
    return m_registrations.erase(key) > 0;
}

std::vector<RegistrationKey> ObserverCore::invalidate()
{
    std::lock_guard lock(m_mutex);
    m_invalidated = true;
    m_queue = nullptr;
    std::vector<RegistrationKey> keys;
    keys.reserve(m_registrations.size());
    for (auto& [key, context] : m_registrations)
        keys.push_back(key);
    m_registrations.clear();
    return keys;
}

void ObserverCore::setQueue(dispatch::MainQueue* queue)
{
    std::lock_guard lock(m_mutex);
    if (m_invalidated || queue == m_queue)
        return;
    m_queue = queue;
    // Example: the generation is 3 on queue A. Leaving (null) makes it 4 and rejoining A makes it
    // 5, so a block posted at 3 returns early in run.
    ++m_generation;
}

} // namespace platform::accessibility::detail
