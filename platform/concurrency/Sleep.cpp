#include "platform/concurrency/Sleep.h"

#include "platform/concurrency/CurrentTask.h"
#include "platform/concurrency/ThreadPool.h"
#include "platform/concurrency/detail/TimerQueue.h"
#include "platform/foundation/CancellationError.h"

#include <atomic>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>

namespace platform::concurrency {

namespace {

using Clock = detail::TimerQueue::Clock;

// One timed sleep. Whichever comes first, the deadline (on the timer thread)
// or the task's cancellation (on the cancelling thread), claims it and
// resumes the task; the other then finds it claimed and does nothing. While
// its timer is armed it counts as work of the task's pool, so that the pool
// is not destroyed under it.
class TimedSleep : public std::enable_shared_from_this<TimedSleep> {
public:
    explicit TimedSleep(detail::TaskContext& context)
        : m_context(context)
    {
    }

    // From await_suspend: arms the timer, unless the sleep is over already.
    void arm(std::coroutine_handle<> handle, Clock::time_point deadline)
    {
        m_handle = handle;
        std::lock_guard lock(m_mutex);
        if (m_claimed)
            return;
        m_context.pool().startWork();
        m_timer = detail::TimerQueue::shared().schedule(
            deadline, [sleep = shared_from_this()] { sleep->end(Outcome::elapsed); });
    }

    void cancel() { end(Outcome::cancelled); }

    // From await_suspend, last: false when the sleep ended meanwhile and the
    // task must go on at once. Nothing may touch the awaiter after it.
    bool finishSuspending() noexcept { return m_phase.exchange(suspended) != ended; }

    // Only once the task has been resumed.
    bool elapsed() const noexcept { return m_outcome == Outcome::elapsed; }

private:
    enum class Outcome { none, elapsed, cancelled };
    enum : int { suspending, suspended, ended };

    void end(Outcome outcome)
    {
        std::optional<detail::TimerQueue::Key> timer;
        {
            std::lock_guard lock(m_mutex);
            if (m_claimed)
                return;
            m_claimed = true;
            timer = m_timer;
        }
        // A timer that has fired is no longer in the queue; one that is
        // firing finds the sleep claimed.
        if (timer && outcome == Outcome::cancelled)
            detail::TimerQueue::shared().cancel(*timer);
        m_outcome = outcome;
        ThreadPool& pool = m_context.pool();
        if (m_phase.exchange(ended) == suspended)
            m_context.resume(m_handle);
        if (timer)
            pool.finishWork();
    }

    detail::TaskContext& m_context;
    std::coroutine_handle<> m_handle;
    std::mutex m_mutex;
    // Guarded by m_mutex.
    bool m_claimed = false;
    std::optional<detail::TimerQueue::Key> m_timer;
    // Written by the claimer before the resumption, read by the task after it.
    Outcome m_outcome = Outcome::none;
    std::atomic<int> m_phase { suspending };
};

class TimerAwaiter {
public:
    TimerAwaiter(std::shared_ptr<TimedSleep> sleep, Clock::time_point deadline)
        : m_sleep(std::move(sleep))
        , m_deadline(deadline)
    {
    }

    bool await_ready() const noexcept { return false; }

    bool await_suspend(std::coroutine_handle<> awaiting)
    {
        auto sleep = m_sleep;
        sleep->arm(awaiting, m_deadline);
        return sleep->finishSuspending();
    }

    void await_resume() const noexcept { }

private:
    std::shared_ptr<TimedSleep> m_sleep;
    Clock::time_point m_deadline;
};

// Suspends until the current task is cancelled. The handler may fire while
// the awaiter is still suspending; the phase decides who resumes the task.
class CancellationAwaiter {
public:
    bool await_ready() const noexcept { return isCancelled(); }

    template<class Promise>
    bool await_suspend(std::coroutine_handle<Promise> awaiting)
    {
        m_context = &detail::contextOf(awaiting);
        auto state = std::make_shared<Phase>();
        m_registration = m_context->addCancellationHandler([state, awaiting, context = m_context] {
            if (state->exchange(fired) == suspended)
                context->resume(awaiting);
        });
        if (!m_registration)
            return false;
        // After this exchange the handler may resume the task at any time:
        // nothing below may touch the awaiter.
        return state->exchange(suspended) != fired;
    }

    void await_resume()
    {
        // Null when await_ready found the task already cancelled.
        if (m_context)
            m_context->removeCancellationHandler(m_registration);
    }

private:
    enum : int { suspending, suspended, fired };
    using Phase = std::atomic<int>;

    detail::TaskContext* m_context = nullptr;
    std::shared_ptr<detail::CancellationRegistration> m_registration;
};

Task<bool> untilCancelled()
{
    co_await CancellationAwaiter();
    co_return false;
}

} // namespace

Task<bool> sleepForUnlessCancelled(std::chrono::nanoseconds duration)
{
    if (isCancelled())
        co_return false;
    if (duration <= std::chrono::nanoseconds::zero())
        co_return true;
    auto deadline = detail::TimerQueue::deadlineAfter(duration);
    if (!deadline)
        co_return co_await untilCancelled();
    auto sleep = std::make_shared<TimedSleep>(*detail::currentContext());
    {
        detail::CancellationHandlerScope scope([sleep] { sleep->cancel(); });
        co_await TimerAwaiter(sleep, *deadline);
    }
    co_return sleep->elapsed();
}

Task<bool> sleepNanosecondsUnlessCancelled(std::uint64_t nanoseconds)
{
    using Rep = std::chrono::nanoseconds::rep;
    if (nanoseconds > static_cast<std::uint64_t>(std::numeric_limits<Rep>::max()))
        return untilCancelled();
    return sleepForUnlessCancelled(std::chrono::nanoseconds(static_cast<Rep>(nanoseconds)));
}

namespace {

// A cancelled sleep as the cancellation error. The result is named first:
// g++ 12 miscompiles a coroutine that ends in `if (!co_await ...) throw`.
Task<void> failingWhenCancelled(Task<bool> sleep)
{
    bool elapsed = co_await std::move(sleep);
    if (!elapsed)
        throw foundation::CancellationError();
}

} // namespace

Task<void> sleepFor(std::chrono::nanoseconds duration)
{
    return failingWhenCancelled(sleepForUnlessCancelled(duration));
}

Task<void> sleepNanoseconds(std::uint64_t nanoseconds)
{
    return failingWhenCancelled(sleepNanosecondsUnlessCancelled(nanoseconds));
}

Task<void> sleepUntilCancelled()
{
    co_await CancellationAwaiter();
    throw foundation::CancellationError();
}

} // namespace platform::concurrency
