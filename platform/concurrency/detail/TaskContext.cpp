/*
 * Keeps, per thread, the current task context and the bindings of non-task code. A `TaskContext`
 * holds a task's pool, priority, local bindings, sticky cancelled flag and cancellation handlers.
 * Each resumption goes through `offerResumption` or is posted to the pool with its context made
 * current around `resume`. Code outside any task falls back to the thread's bindings and the
 * shared pool. The logging helpers never throw; `invariantFailed` aborts after logging.
 */
#include "platform/concurrency/detail/TaskContext.h"

#include "platform/concurrency/ResumptionOffer.h"
#include "platform/concurrency/ThreadPool.h"

#include "logging/LogLevel.h"
#include "logging/Logger.h"

#include <cstdlib>
#include <string>

namespace platform::concurrency::detail {

namespace {

thread_local TaskContext* t_currentContext = nullptr;
// Bindings made by a synchronous `withValue` on a thread that runs no task.
thread_local LocalBindings t_threadBindings;

} // namespace

// The compare-and-swap from armed to running lets the action run at most once and never after
// `disarm` has won. `notify_all` wakes a `disarm` that is waiting for a running action.
void CancellationRegistration::fire() noexcept
{
    int expected = armed;
    if (!m_state.compare_exchange_strong(expected, running))
        return;
    m_action();
    m_state.store(finished);
    m_state.notify_all();
}

void CancellationRegistration::disarm() noexcept
{
    // Success means the action will never run. Failure with finished or disarmed returns at once;
    // only running makes it wait.
    int expected = armed;
    if (m_state.compare_exchange_strong(expected, disarmed))
        return;
    // Another thread is cancelling right now: the guarded scope may only end
    // once the handler has returned.
    while (expected == running) {
        m_state.wait(running);
        expected = m_state.load();
    }
}

// A context that starts cancelled has no handlers to fire: `addCancellationHandler` runs each
// later action at once.
TaskContext::TaskContext(ThreadPool& pool, TaskPriority priority, LocalBindings localBindings, bool startsCancelled)
    : m_pool(pool)
    , m_priority(priority)
    , m_cancelled(startsCancelled)
    , m_localBindings(std::move(localBindings))
{
}

void TaskContext::cancel()
{
    std::vector<std::shared_ptr<CancellationRegistration>> handlers;
    {
        std::lock_guard lock(m_mutex);
        // A second `cancel` returns here, so each handler fires at most once.
        if (m_cancelled.load())
            return;
        // Set under the lock so that a handler is either in this snapshot or
        // sees the flag when it registers, never neither.
        m_cancelled.store(true);
        handlers.swap(m_handlers);
    }
    // Handlers run after the lock is released, so a handler may call back into this context
    // without blocking on `m_mutex`.
    for (auto& handler : handlers)
        handler->fire();
}

std::shared_ptr<CancellationRegistration> TaskContext::addCancellationHandler(std::function<void()> action)
{
    {
        std::unique_lock lock(m_mutex);
        if (!m_cancelled.load()) {
            auto registration = std::make_shared<CancellationRegistration>(std::move(action));
            m_handlers.push_back(registration);
            return registration;
        }
    }
    // Already cancelled: the action runs now, on the calling thread, and the null return is
    // accepted by `removeCancellationHandler`.
    action();
    return nullptr;
}

void TaskContext::removeCancellationHandler(const std::shared_ptr<CancellationRegistration>& registration) noexcept
{
    if (!registration)
        return;
    {
        std::lock_guard lock(m_mutex);
        // Erasing keeps later snapshots from holding the registration; a `cancel` that already
        // took one is handled by `disarm`, which prevents or waits for its fire.
        std::erase(m_handlers, registration);
    }
    registration->disarm();
}

namespace {

// A small, trivially copyable handler: Asio recycles its memory, so a
// resumption costs no allocation.
struct Resumption {
    std::coroutine_handle<> handle;
    TaskContext* context;

    void operator()() const
    {
        CurrentContextScope scope(context);
        handle.resume();
    }
};

} // namespace

void TaskContext::resume(std::coroutine_handle<> handle)
{
    // A true return means the resumption was taken up without a post.
    if (offerResumption(m_pool, handle, this))
        return;
    m_pool.post(Resumption { handle, this });
}

TaskContext* currentContext() noexcept { return t_currentContext; }

CurrentContextScope::CurrentContextScope(TaskContext* context) noexcept
    : m_previous(t_currentContext)
{
    t_currentContext = context;
}

CurrentContextScope::~CurrentContextScope() { t_currentContext = m_previous; }

LocalBindings currentLocalBindings()
{
    if (auto* context = t_currentContext)
        return context->localBindings();
    return t_threadBindings;
}

// The context is remembered so that the destructor restores the same task's bindings even when an
// asynchronous scope ends on another thread after suspensions. Scopes must end in the reverse
// order of their creation.
LocalBindingScope::LocalBindingScope(LocalBindings bindings)
    : m_context(t_currentContext)
{
    if (m_context) {
        m_previous = m_context->localBindings();
        m_context->setLocalBindings(std::move(bindings));
    } else {
        m_previous = std::exchange(t_threadBindings, std::move(bindings));
    }
}

LocalBindingScope::~LocalBindingScope()
{
    if (m_context)
        m_context->setLocalBindings(std::move(m_previous));
    else
        t_threadBindings = std::move(m_previous);
}

ThreadPool& sharedPool() noexcept { return ThreadPool::shared(); }

ThreadPool& currentPool() noexcept
{
    if (auto* context = t_currentContext)
        return context->pool();
    return ThreadPool::shared();
}

namespace {

void logLine(Tracewell::LogLevel level, std::string_view message) noexcept
{
    // Logging may throw; catching keeps every caller's noexcept intact.
    try {
        Tracewell::Logger::module()->log(level, "platform::concurrency: " + std::string(message));
    } catch (...) {
        // Diagnostics must never take the caller down.
    }
}

} // namespace

void invariantFailed(std::string_view message) noexcept
{
    logLine(Tracewell::LogLevel::error, "broken invariant: " + std::string(message));
    std::abort();
}

void reportMisuse(std::string_view message) noexcept
{
#ifndef NDEBUG
    logLine(Tracewell::LogLevel::warning, message);
#else
    (void)message;
#endif
}

void reportFault(std::string_view message) noexcept { logLine(Tracewell::LogLevel::error, message); }

std::string describeException(const std::exception_ptr& error)
{
    if (!error)
        return "no error";
    // Rethrowing is the only way to reach the exception's type; a null pointer gives "no error"
    // instead.
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& exception) {
        return exception.what();
    } catch (...) {
        return "an exception not derived from std::exception";
    }
}

} // namespace platform::concurrency::detail
