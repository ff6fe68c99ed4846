#pragma once

// The per-task state behind the public task API: the cancellation flag and
// handlers, the priority, the task-local bindings and the pool the task runs
// on. One context exists per root task (spawned, detached or a task-group
// child); every `Task<T>` awaited inside it shares it.
//
// Private machinery; use the public headers.

#include "platform/concurrency/TaskPriority.h"

#include <atomic>
#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace platform::concurrency {
class ThreadPool;
}

namespace platform::concurrency::detail {

// An immutable node of a task's task-local bindings. The newest binding is
// the head; tasks that copy their spawner's bindings share the list.
class LocalBinding {
public:
    LocalBinding(const void* key, std::shared_ptr<const LocalBinding> next)
        : m_key(key)
        , m_next(std::move(next))
    {
    }
    virtual ~LocalBinding() = default;

    const void* key() const noexcept { return m_key; }
    const std::shared_ptr<const LocalBinding>& next() const noexcept { return m_next; }

private:
    const void* m_key;
    std::shared_ptr<const LocalBinding> m_next;
};

using LocalBindings = std::shared_ptr<const LocalBinding>;

// One cancellation handler. It runs at most once; once `disarm()` returns it
// is not running and never will, which is what lets a guarded scope end
// safely while another thread cancels the task.
class CancellationRegistration {
public:
    explicit CancellationRegistration(std::function<void()> action)
        : m_action(std::move(action))
    {
    }

    void fire() noexcept;
    void disarm() noexcept;

private:
    enum : int { armed, running, finished, disarmed };

    std::function<void()> m_action;
    std::atomic<int> m_state { armed };
};

class TaskContext {
public:
    TaskContext(ThreadPool& pool, TaskPriority priority, LocalBindings localBindings, bool startsCancelled);

    TaskContext(const TaskContext&) = delete;
    TaskContext& operator=(const TaskContext&) = delete;

    ThreadPool& pool() const noexcept { return m_pool; }
    TaskPriority priority() const noexcept { return m_priority; }

    bool isCancelled() const noexcept { return m_cancelled.load(); }
    // Sets the sticky flag and runs every registered handler on the calling
    // thread, outside any lock. Later calls do nothing.
    void cancel();

    // Registers `action` to run when the task is cancelled. When it already
    // is, runs `action` at once on this thread and returns null.
    std::shared_ptr<CancellationRegistration> addCancellationHandler(std::function<void()> action);
    // Removes a registration; returns once its action is not running. Null is
    // allowed and does nothing.
    void removeCancellationHandler(const std::shared_ptr<CancellationRegistration>& registration) noexcept;

    // Only the task itself reads and changes its bindings, so they need no lock.
    const LocalBindings& localBindings() const noexcept { return m_localBindings; }
    void setLocalBindings(LocalBindings bindings) noexcept { m_localBindings = std::move(bindings); }

    // Posts `handle` to this task's pool, to be resumed with this context
    // current, or hands it to the `ResumptionOffer` of this thread, which
    // resumes it once the thread's current handler has returned. Never
    // resumes inline.
    void resume(std::coroutine_handle<> handle);

private:
    ThreadPool& m_pool;
    const TaskPriority m_priority;
    std::atomic<bool> m_cancelled;
    std::mutex m_mutex;
    // Guarded by m_mutex.
    std::vector<std::shared_ptr<CancellationRegistration>> m_handlers;
    LocalBindings m_localBindings;
};

// The context of the task running on this thread, or null outside tasks.
TaskContext* currentContext() noexcept;

// Makes `context` current on this thread for the scope's lifetime.
class CurrentContextScope {
public:
    explicit CurrentContextScope(TaskContext* context) noexcept;
    ~CurrentContextScope();
    CurrentContextScope(const CurrentContextScope&) = delete;
    CurrentContextScope& operator=(const CurrentContextScope&) = delete;

private:
    TaskContext* m_previous;
};

// The bindings new tasks copy: the current task's, or outside tasks those
// bound on this thread by a synchronous `TaskLocal::withValue`.
LocalBindings currentLocalBindings();

// Replaces the current bindings for its lifetime, in the task (or on the
// thread) where it was made; restores them when destroyed, wherever that runs.
class LocalBindingScope {
public:
    explicit LocalBindingScope(LocalBindings bindings);
    ~LocalBindingScope();
    LocalBindingScope(const LocalBindingScope&) = delete;
    LocalBindingScope& operator=(const LocalBindingScope&) = delete;

private:
    TaskContext* m_context;
    LocalBindings m_previous;
};

// The pool a new task runs on when none is named: the current task's, else
// the shared one.
ThreadPool& currentPool() noexcept;
ThreadPool& sharedPool() noexcept;

// The context of a coroutine awaiting one of our awaitables; aborts when the
// coroutine is not a task (our awaitables only work inside tasks).
template<class Promise>
TaskContext& contextOf(std::coroutine_handle<Promise> handle) noexcept;

// Broken invariants: logged, then the process aborts. Stays on in release.
[[noreturn]] void invariantFailed(std::string_view message) noexcept;
inline void check(bool condition, std::string_view message) noexcept
{
    if (!condition)
        invariantFailed(message);
}

// A misuse that is tolerated (a continuation resumed twice): logged in debug
// builds only.
void reportMisuse(std::string_view message) noexcept;
// A fault worth a log line in every build (a continuation dropped unresumed,
// a completion handler that threw).
void reportFault(std::string_view message) noexcept;
// The text of an error for such log lines: its what(), or a placeholder.
std::string describeException(const std::exception_ptr& error);

template<class Promise>
TaskContext& contextOf(std::coroutine_handle<Promise> handle) noexcept
{
    if constexpr (requires { handle.promise().context(); }) {
        TaskContext* context = handle.promise().context();
        check(context != nullptr, "awaited outside a running task");
        return *context;
    } else {
        static_assert(sizeof(Promise) == 0, "this awaitable can only be awaited inside a Task");
    }
}

} // namespace platform::concurrency::detail
