#include "platform/dispatch/detail/PendingWork.h"

#include <algorithm>

namespace platform::dispatch::detail {

bool PendingWork::later(const Timed& a, const Timed& b) noexcept
{
    if (a.deadline != b.deadline)
        return a.deadline > b.deadline;
    return a.sequence > b.sequence;
}

PendingWork::~PendingWork()
{
    for (;;) {
        std::vector<Job> posts;
        std::vector<Timed> timed;
        {
            std::lock_guard lock(m_mutex);
            if (m_posts.empty() && m_timed.empty())
                return;
            posts.swap(m_posts);
            timed.swap(m_timed);
        }
        // Destroyed here, outside the lock, while the containers still stand.
    }
}

bool PendingWork::post(Job job)
{
    std::lock_guard lock(m_mutex);
    m_posts.push_back(std::move(job));
    return !std::exchange(m_wakeRequested, true);
}

bool PendingWork::postAt(TimePoint deadline, Job job)
{
    std::lock_guard lock(m_mutex);
    const bool earliest = m_timed.empty() || deadline < m_timed.front().deadline;
    m_timed.push_back(Timed { deadline, m_nextSequence++, std::move(job) });
    std::push_heap(m_timed.begin(), m_timed.end(), later);
    if (!earliest)
        return false;
    return !std::exchange(m_wakeRequested, true);
}

std::optional<TimePoint> PendingWork::nextDeadline() const
{
    std::lock_guard lock(m_mutex);
    if (m_timed.empty())
        return std::nullopt;
    return m_timed.front().deadline;
}

std::optional<TimePoint> PendingWork::takeTurn(TimePoint now, std::vector<Job>& posts, std::vector<Job>& due)
{
    std::lock_guard lock(m_mutex);
    m_posts.swap(posts);
    m_wakeRequested = false;
    while (!m_timed.empty() && m_timed.front().deadline <= now) {
        std::pop_heap(m_timed.begin(), m_timed.end(), later);
        due.push_back(std::move(m_timed.back().job));
        m_timed.pop_back();
    }
    if (m_timed.empty())
        return std::nullopt;
    return m_timed.front().deadline;
}

std::size_t PendingWork::run(std::vector<Job>& posts, std::vector<Job>& due)
{
    for (Job& job : posts)
        job();
    for (Job& job : due)
        job();
    const std::size_t ran = posts.size() + due.size();
    posts.clear();
    due.clear();
    return ran;
}

bool PendingWork::hasPosts() const
{
    std::lock_guard lock(m_mutex);
    return !m_posts.empty();
}

} // namespace platform::dispatch::detail
