/*
 * Holds a process's fixed description and a termination flag guarded by one mutex. Observers
 * register weak references to their watches; markTerminated sets the flag once and posts each
 * watch still alive.
 */
#include "platform/workspace/RunningApplication.h"

#include <utility>

namespace platform::workspace {

RunningApplication::RunningApplication(ApplicationDescription description)
    : m_description(std::move(description))
{
}

bool RunningApplication::isTerminated() const
{
    std::lock_guard lock(m_mutex);
    return m_terminated;
}

Observation RunningApplication::observeTermination(dispatch::MainQueue& queue, std::function<void()> handler)
{
    auto watch = std::make_shared<detail::Watch<>>(queue, std::move(handler));
    bool ended = false;
    {
        std::lock_guard lock(m_mutex);
        ended = m_terminated;
        if (!ended) {
            // Watches whose observations were released are pruned on each new registration, so the
            // list does not keep growing.
            std::erase_if(m_watches, [](const auto& weak) { return weak.expired(); });
            m_watches.push_back(watch);
        }
    }
    if (ended)
        watch->post();
    return Observation(watch);
}

void RunningApplication::markTerminated()
{
    std::vector<std::weak_ptr<detail::Watch<>>> watches;
    {
        std::lock_guard lock(m_mutex);
        if (m_terminated)
            return;
        m_terminated = true;
        // Posting happens outside the lock, after the flag is set, so a handler that observes
        // again is posted at once.
        watches.swap(m_watches);
    }
    for (const auto& weak : watches)
        if (auto watch = weak.lock())
            watch->post();
}

} // namespace platform::workspace
