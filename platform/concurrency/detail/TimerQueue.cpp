#include "platform/concurrency/detail/TimerQueue.h"

#include <thread>
#include <utility>

namespace platform::concurrency::detail {

std::optional<TimerQueue::Clock::time_point> TimerQueue::deadlineAfter(std::chrono::nanoseconds duration)
{
    auto now = Clock::now();
    if (duration > Clock::time_point::max() - now)
        return std::nullopt;
    return now + std::chrono::duration_cast<Clock::duration>(duration);
}

TimerQueue& TimerQueue::shared()
{
    // Deliberately never destroyed, like the shared pool: sleeping tasks may
    // still hold timers while static destructors run at exit.
    static TimerQueue* queue = new TimerQueue();
    return *queue;
}

TimerQueue::TimerQueue()
{
    std::thread([this] { run(); }).detach();
}

TimerQueue::Key TimerQueue::schedule(Clock::time_point deadline, std::function<void()> fire)
{
    bool wake;
    Key key;
    {
        std::lock_guard lock(m_mutex);
        key = Key { deadline, m_nextSequence++ };
        m_timers.emplace(key, std::move(fire));
        wake = deadline < m_plannedWake;
        if (wake)
            m_plannedWake = deadline;
    }
    if (wake)
        m_earlierTimer.notify_one();
    return key;
}

bool TimerQueue::cancel(const Key& key)
{
    std::function<void()> removed;
    std::lock_guard lock(m_mutex);
    auto entry = m_timers.find(key);
    if (entry == m_timers.end())
        return false;
    // The thread keeps its planned wake-up: waking it only to wait again
    // would cost more than the one look it takes when that time comes.
    removed = std::move(entry->second);
    m_timers.erase(entry);
    return true;
}

void TimerQueue::run()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        if (m_timers.empty()) {
            m_plannedWake = Clock::time_point::max();
            m_earlierTimer.wait(lock);
        } else if (auto first = m_timers.begin(); first->first.deadline <= Clock::now()) {
            auto fire = std::move(first->second);
            m_timers.erase(first);
            m_plannedWake = Clock::time_point::min();
            lock.unlock();
            fire();
            fire = nullptr;
            lock.lock();
            continue;
        } else {
            m_plannedWake = first->first.deadline;
            m_earlierTimer.wait_until(lock, m_plannedWake);
        }
        m_plannedWake = Clock::time_point::min();
    }
}

} // namespace platform::concurrency::detail
