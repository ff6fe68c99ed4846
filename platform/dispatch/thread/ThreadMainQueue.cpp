#include "platform/dispatch/thread/ThreadMainQueue.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <vector>

namespace platform::dispatch {

namespace {
// The longest single wait: a far deadline is waited for in steps, never
// handed whole to the system's timed wait.
constexpr std::chrono::hours kLongestWait { 24 };
}

ThreadMainQueue::ThreadMainQueue()
    : ThreadMainQueue([](std::function<void()> body) { return std::thread(std::move(body)); })
{
}

ThreadMainQueue::ThreadMainQueue(const StartThread& startThread)
    : m_thread(startThread([this] { run(); }))
{
}

ThreadMainQueue::~ThreadMainQueue()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_changed.notify_one();
    m_thread.join();
}

TimePoint ThreadMainQueue::now() const
{
    return Clock::now();
}

bool ThreadMainQueue::isMainThread() const
{
    return std::this_thread::get_id() == m_thread.get_id();
}

void ThreadMainQueue::enqueue(Job job)
{
    if (m_work.post(std::move(job)))
        wake();
}

void ThreadMainQueue::enqueueAt(TimePoint deadline, Job job)
{
    if (m_work.postAt(deadline, std::move(job)))
        wake();
}

void ThreadMainQueue::wake()
{
    {
        std::lock_guard lock(m_mutex);
        m_woken = true;
    }
    m_changed.notify_one();
}

void ThreadMainQueue::run()
{
    std::vector<Job> posts;
    std::vector<Job> due;
    std::optional<TimePoint> next;
    for (;;) {
        {
            std::unique_lock lock(m_mutex);
            auto ready = [this] { return m_woken || m_stopping; };
            if (next)
                m_changed.wait_until(lock, std::min(*next, deadlineAfter(Clock::now(), kLongestWait)), ready);
            else
                m_changed.wait(lock, ready);
            if (m_stopping)
                return;
            m_woken = false;
        }
        // A post after the wake flag was cleared is taken in this turn or
        // wakes the next one: the work's own flag says which.
        next = m_work.takeTurn(Clock::now(), posts, due);
        detail::PendingWork::run(posts, due);
    }
}

} // namespace platform::dispatch
