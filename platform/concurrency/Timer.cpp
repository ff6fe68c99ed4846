/*
 * Arms an entry in the process-wide TimerQueue and keeps its deadline and sequence as a key;
 * `cancel` hands that key back to the queue, and a timer left without a key never fires.
 */
#include "platform/concurrency/Timer.h"

#include "platform/concurrency/detail/TimerQueue.h"

#include <limits>
#include <utility>

namespace platform::concurrency {

using detail::TimerQueue;

Timer::Timer(std::uint64_t nanoseconds, std::function<void()> fire)
{
    using Rep = std::chrono::nanoseconds::rep;
    // A count above the clock's largest signed value leaves `m_key` empty: the timer never fires
    // and `cancel` returns false.
    if (nanoseconds > static_cast<std::uint64_t>(std::numeric_limits<Rep>::max()))
        return;
    auto deadline = TimerQueue::deadlineAfter(std::chrono::nanoseconds(static_cast<Rep>(nanoseconds)));
    if (!deadline)
        return;
    auto key = TimerQueue::shared().schedule(*deadline, std::move(fire));
    m_key = Key { key.deadline, key.sequence };
}

Timer::~Timer()
{
    cancel();
}

bool Timer::cancel() noexcept
{
    // Clearing the key first makes every later `cancel`, the destructor's included, return false
    // without touching the queue.
    auto key = std::exchange(m_key, std::nullopt);
    return key && TimerQueue::shared().cancel(TimerQueue::Key { key->deadline, key->sequence });
}

} // namespace platform::concurrency
