#include "platform/dispatch/MainQueue.h"

#include <atomic>
#include <limits>

namespace platform::dispatch {

TimePoint deadlineAfter(TimePoint from, Duration duration) noexcept
{
    using Rep = Clock::duration::rep;
    const auto base = from.time_since_epoch().count();
    const auto step = std::chrono::duration_cast<Clock::duration>(duration).count();
    Rep sum = 0;
    if (__builtin_add_overflow(base, step, &sum))
        return step > 0 ? TimePoint::max() : TimePoint::min();
    return TimePoint(Clock::duration(sum));
}

namespace detail {

struct TimerState : std::enable_shared_from_this<TimerState> {
    TimerState(MainQueue& queue, Duration interval, std::function<void()> block)
        : queue(queue)
        , interval(interval)
        , block(std::move(block))
    {
    }

    void scheduleAfter(TimePoint previous)
    {
        TimePoint next = deadlineAfter(previous, interval);
        const TimePoint now = queue.now();
        // A late fire does not bunch up the missed ones: the next fire keeps
        // the rhythm, past the present.
        if (next <= now && next != TimePoint::max()) {
            const auto missed = (now - next) / interval + 1;
            next = deadlineAfter(next, interval * missed);
        }
        queue.asyncAfter(next, [self = shared_from_this(), next] { self->fire(next); });
    }

    // Main thread only.
    void fire(TimePoint deadline)
    {
        if (!valid.load()) {
            block = nullptr;
            return;
        }
        firing = true;
        block();
        firing = false;
        if (valid.load())
            scheduleAfter(deadline);
        else
            block = nullptr;
    }

    void invalidate() noexcept
    {
        valid.store(false);
        // Released now only where nothing can be running it; otherwise the
        // next would-be fire releases it on the main thread.
        if (queue.isMainThread() && !firing)
            block = nullptr;
    }

    MainQueue& queue;
    const Duration interval;
    std::atomic<bool> valid { true };
    // Main thread only.
    std::function<void()> block;
    bool firing = false;
};

} // namespace detail

Timer MainQueue::scheduleRepeatingTimer(Duration interval, std::function<void()> block)
{
    if (interval <= Duration::zero())
        interval = std::chrono::milliseconds(1);
    auto state = std::make_shared<detail::TimerState>(*this, interval, std::move(block));
    state->scheduleAfter(now());
    return Timer(std::move(state));
}

Timer::Timer(std::shared_ptr<detail::TimerState> state) noexcept
    : m_state(std::move(state))
{
}

Timer::~Timer()
{
    invalidate();
}

Timer& Timer::operator=(Timer&& other) noexcept
{
    if (this != &other) {
        invalidate();
        m_state = std::move(other.m_state);
    }
    return *this;
}

void Timer::invalidate() noexcept
{
    if (m_state) {
        m_state->invalidate();
        m_state.reset();
    }
}

bool Timer::isValid() const noexcept
{
    return m_state && m_state->valid.load();
}

} // namespace platform::dispatch
