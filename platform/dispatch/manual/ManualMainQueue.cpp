#include "platform/dispatch/manual/ManualMainQueue.h"

#include <algorithm>
#include <chrono>
#include <vector>

namespace platform::dispatch {

namespace {
// Far from the clock's ends, so that deadlines before and after it exist.
constexpr Clock::rep kVirtualEpoch = std::chrono::duration_cast<Clock::duration>(std::chrono::hours(24 * 365)).count();
}

ManualMainQueue::ManualMainQueue()
    : m_now(kVirtualEpoch)
    , m_mainThread(std::this_thread::get_id())
{
}

TimePoint ManualMainQueue::now() const
{
    return TimePoint(Clock::duration(m_now.load()));
}

bool ManualMainQueue::isMainThread() const
{
    return std::this_thread::get_id() == m_mainThread;
}

void ManualMainQueue::enqueue(Job job)
{
    m_work.post(std::move(job));
}

void ManualMainQueue::enqueueAt(TimePoint deadline, Job job)
{
    m_work.postAt(deadline, std::move(job));
}

std::size_t ManualMainQueue::runUntilIdle()
{
    // Turns as the real queue takes them: the blocks posted before a turn,
    // then the deadlines due at its start; what they post waits for the next.
    std::size_t ran = 0;
    std::vector<Job> posts;
    std::vector<Job> due;
    for (;;) {
        m_work.takeTurn(now(), posts, due);
        if (posts.empty() && due.empty())
            return ran;
        ran += detail::PendingWork::run(posts, due);
    }
}

std::size_t ManualMainQueue::advance(Duration duration)
{
    // The clock is steady: a negative duration does not move it back.
    const TimePoint target = deadlineAfter(now(), std::max(duration, Duration::zero()));
    std::size_t ran = runUntilIdle();
    for (;;) {
        auto next = m_work.nextDeadline();
        if (!next || *next > target)
            break;
        if (*next > now())
            m_now.store(next->time_since_epoch().count());
        ran += runUntilIdle();
    }
    m_now.store(target.time_since_epoch().count());
    return ran + runUntilIdle();
}

bool ManualMainQueue::hasWork() const
{
    return m_work.hasPosts() || m_work.nextDeadline().has_value();
}

} // namespace platform::dispatch
