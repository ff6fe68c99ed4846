#include "platform/concurrency/Sleep.h"

#include "platform/concurrency/CurrentTask.h"
#include "platform/concurrency/ThreadPool.h"
#include "platform/foundation/CancellationError.h"

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

#include <atomic>
#include <limits>
#include <memory>

namespace platform::concurrency {

namespace {

using Strand = boost::asio::strand<boost::asio::thread_pool::executor_type>;

// A timer is not safe to touch from two threads at once, so starting it and
// cancelling it both go through a strand of its own. The cancellation flag
// covers a cancel that arrives before the wait has started.
struct TimerSleep {
    explicit TimerSleep(ThreadPool& pool)
        : pool(pool)
        , strand(boost::asio::make_strand(pool.executor()))
        , timer(strand)
    {
    }

    ThreadPool& pool;
    Strand strand;
    boost::asio::steady_timer timer;
    std::atomic<bool> cancelRequested { false };
    // Written on the strand before the task is resumed, read by the task.
    bool cancelled = false;
};

class TimerAwaiter {
public:
    TimerAwaiter(std::shared_ptr<TimerSleep> sleep, std::chrono::steady_clock::time_point deadline)
        : m_sleep(std::move(sleep))
        , m_deadline(deadline)
    {
    }

    bool await_ready() const noexcept { return false; }

    template<class Promise>
    void await_suspend(std::coroutine_handle<Promise> awaiting)
    {
        detail::TaskContext* context = &detail::contextOf(awaiting);
        m_sleep->pool.post(m_sleep->strand, [sleep = m_sleep, deadline = m_deadline, awaiting, context] {
            auto wake = [sleep, awaiting, context](bool cancelled) {
                sleep->cancelled = cancelled;
                context->resume(awaiting);
            };
            if (sleep->cancelRequested.load()) {
                wake(true);
                return;
            }
            sleep->timer.expires_at(deadline);
            sleep->timer.async_wait(boost::asio::bind_executor(sleep->strand,
                [wake](boost::system::error_code error) { wake(error == boost::asio::error::operation_aborted); }));
        });
    }

    void await_resume() const noexcept { }

private:
    std::shared_ptr<TimerSleep> m_sleep;
    std::chrono::steady_clock::time_point m_deadline;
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

} // namespace

Task<void> sleepFor(std::chrono::nanoseconds duration)
{
    checkCancellation();
    if (duration <= std::chrono::nanoseconds::zero())
        co_return;
    auto now = std::chrono::steady_clock::now();
    if (duration > std::chrono::steady_clock::time_point::max() - now) {
        co_await sleepUntilCancelled();
        co_return;
    }
    auto& context = *detail::currentContext();
    auto sleep = std::make_shared<TimerSleep>(context.pool());
    {
        detail::CancellationHandlerScope scope([sleep] {
            sleep->cancelRequested.store(true);
            sleep->pool.post(sleep->strand, [sleep] { sleep->timer.cancel(); });
        });
        co_await TimerAwaiter(sleep, now + std::chrono::duration_cast<std::chrono::steady_clock::duration>(duration));
    }
    if (sleep->cancelled)
        throw foundation::CancellationError();
}

Task<void> sleepNanoseconds(std::uint64_t nanoseconds)
{
    using Rep = std::chrono::nanoseconds::rep;
    if (nanoseconds > static_cast<std::uint64_t>(std::numeric_limits<Rep>::max()))
        return sleepUntilCancelled();
    return sleepFor(std::chrono::nanoseconds(static_cast<Rep>(nanoseconds)));
}

Task<void> sleepUntilCancelled()
{
    co_await CancellationAwaiter();
    throw foundation::CancellationError();
}

} // namespace platform::concurrency
