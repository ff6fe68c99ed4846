#pragma once

// Task<T>: a lazily started coroutine, the unit of asynchronous work.
//
// This folder stands in for the platform's task runtime. It reproduces:
// tasks that carry a priority, a sticky cancellation flag and task-local
// values; awaiting a task as part of the awaiting task; unstructured tasks
// that copy the spawner's task-locals and detached ones that copy nothing;
// cancellation handlers that run at once when already cancelled and never
// after their scope; task groups that cancel with their parent and join every
// child; cancellable sleeping; continuations resumed once from any thread,
// always by a post to the task's pool; actors whose bodies run one at a
// time. It does not reproduce: scheduling or escalation by priority (work
// runs in submission order), re-entrant asynchronous actor methods (a body
// is synchronous; waiting happens between bodies), or compile-time checks of
// what may cross tasks. A continuation dropped unresumed leaves its task
// suspended, as on the platform, and is logged.
//
// A function returning `Task<T>` runs nothing when called; it starts when it
// is awaited, and then runs as part of the awaiting task: same cancellation
// flag, same task-local values, same priority, same pool. To run it on its
// own, hand it to `spawn` (an unstructured task), a task group, or, from
// `main` and tests, `runBlocking`.
//
// Threads: a task runs on its pool's threads. After every suspension it is
// resumed by a post to its pool, never inline on the thread that completed
// what it waited for; awaiting a `Task` that finishes without suspending
// costs no post and no stack growth. A thread outside the pool that offers
// to (a transport's socket loop, see `ResumptionOffer`) may instead run the
// resumption it caused once its current handler has returned.
//
// Ownership: the `Task` object owns the coroutine frame; destroying it
// destroys the frame. Await each task once. Coroutine parameters are copied
// into the frame, references are not: take parameters by value unless the
// task is awaited at once.
//
//     Task<int> answer() { co_return 42; }
//     Task<int> twice() { co_return 2 * co_await answer(); }
//
// Compiler note (g++ 12): a lambda expression whose captures have destructors
// (a shared_ptr, a handle, a string) must not be written inside a co_await
// expression; g++ 12 destroys such a closure twice. Name it first:
//
//     auto onCancel = [handle] { handle.cancel(); };                     // fine
//     co_await withCancellationHandler(handle.value(), std::move(onCancel));
//     co_await withCancellationHandler(handle.value(), [handle] { ... }); // double destruction
//
// Lambdas that capture only by reference, `this` or trivially destructible
// values are not affected, nor are lambdas outside co_await expressions.

#include "platform/concurrency/detail/TaskContext.h"

#include <atomic>
#include <concepts>
#include <coroutine>
#include <exception>
#include <type_traits>
#include <utility>
#include <variant>

namespace platform::concurrency {

template<class T = void>
class Task;

namespace detail {

// Awaiting a task resumes it from the awaiter's await_suspend. If it finishes
// before suspending, the awaiter carries on by returning false rather than by
// being resumed from the task's final suspension; so a loop over tasks that
// finish at once runs in constant stack depth even where the compiler does
// not turn symmetric transfer into a tail call (unoptimised builds).
class TaskPromiseBase {
public:
    std::suspend_always initial_suspend() noexcept { return {}; }

    struct FinalAwaiter {
        bool await_ready() const noexcept { return false; }
        template<class Promise>
        std::coroutine_handle<> await_suspend(std::coroutine_handle<Promise> finished) noexcept
        {
            TaskPromiseBase& promise = finished.promise();
            if (promise.m_phase.exchange(Phase::finished) == Phase::awaiterSuspended)
                return promise.m_continuation;
            return std::noop_coroutine();
        }
        void await_resume() const noexcept { }
    };
    FinalAwaiter final_suspend() noexcept { return {}; }

    TaskContext* context() const noexcept { return m_context; }

    // Runs the task on the awaiter's thread until it first suspends or
    // finishes. Returns whether the awaiter must suspend; if so, the task
    // resumes it when it finishes.
    bool runFor(std::coroutine_handle<> self, std::coroutine_handle<> awaiter, TaskContext& context)
    {
        m_continuation = awaiter;
        m_context = &context;
        self.resume();
        // The task may finish on another thread at any moment from here on.
        return m_phase.exchange(Phase::awaiterSuspended) != Phase::finished;
    }

private:
    enum class Phase { running, awaiterSuspended, finished };

    TaskContext* m_context = nullptr;
    std::coroutine_handle<> m_continuation;
    std::atomic<Phase> m_phase { Phase::running };
};

template<class T>
class TaskPromise final : public TaskPromiseBase {
public:
    Task<T> get_return_object() noexcept;

    template<class U>
        requires std::is_convertible_v<U&&, T>
    void return_value(U&& value)
    {
        m_result.template emplace<1>(std::forward<U>(value));
    }
    void unhandled_exception() noexcept { m_result.template emplace<2>(std::current_exception()); }

    T takeResult()
    {
        if (m_result.index() == 2)
            std::rethrow_exception(std::move(std::get<2>(m_result)));
        check(m_result.index() == 1, "a task's result was taken twice");
        return std::move(std::get<1>(m_result));
    }

private:
    std::variant<std::monostate, T, std::exception_ptr> m_result;
};

template<>
class TaskPromise<void> final : public TaskPromiseBase {
public:
    Task<void> get_return_object() noexcept;

    void return_void() noexcept { }
    void unhandled_exception() noexcept { m_error = std::current_exception(); }

    void takeResult()
    {
        if (m_error)
            std::rethrow_exception(std::exchange(m_error, nullptr));
    }

private:
    std::exception_ptr m_error;
};

} // namespace detail

template<class T>
class [[nodiscard]] Task {
public:
    using promise_type = detail::TaskPromise<T>;
    using ValueType = T;

    Task(Task&& other) noexcept
        : m_handle(std::exchange(other.m_handle, nullptr))
    {
    }
    Task& operator=(Task&& other) noexcept
    {
        if (this != &other) {
            if (m_handle)
                m_handle.destroy();
            m_handle = std::exchange(other.m_handle, nullptr);
        }
        return *this;
    }
    Task(const Task&) = delete;
    Task& operator=(const Task&) = delete;
    ~Task()
    {
        if (m_handle)
            m_handle.destroy();
    }

    class Awaiter {
    public:
        explicit Awaiter(std::coroutine_handle<promise_type> handle) noexcept
            : m_handle(handle)
        {
        }
        bool await_ready() const noexcept { return false; }
        template<class Promise>
        bool await_suspend(std::coroutine_handle<Promise> awaiting)
        {
            detail::check(m_handle && !m_handle.done(), "a task was awaited twice or after being moved from");
            return m_handle.promise().runFor(m_handle, awaiting, detail::contextOf(awaiting));
        }
        T await_resume() { return m_handle.promise().takeResult(); }

    private:
        std::coroutine_handle<promise_type> m_handle;
    };

    Awaiter operator co_await() && noexcept { return Awaiter(m_handle); }
    Awaiter operator co_await() & noexcept { return Awaiter(m_handle); }

private:
    friend promise_type;
    explicit Task(std::coroutine_handle<promise_type> handle) noexcept
        : m_handle(handle)
    {
    }

    std::coroutine_handle<promise_type> m_handle;
};

namespace detail {

template<class T>
Task<T> TaskPromise<T>::get_return_object() noexcept
{
    return Task<T>(std::coroutine_handle<TaskPromise<T>>::from_promise(*this));
}

inline Task<void> TaskPromise<void>::get_return_object() noexcept
{
    return Task<void>(std::coroutine_handle<TaskPromise<void>>::from_promise(*this));
}

template<class>
inline constexpr bool isTask = false;
template<class T>
inline constexpr bool isTask<Task<T>> = true;

} // namespace detail

// A callable that makes a task: what `spawn`, task groups and `runBlocking`
// take, so that the callable (and a lambda's captures) lives as long as the
// task it made.
template<class F>
concept TaskFactory = std::invocable<F&> && detail::isTask<std::invoke_result_t<F&>>;

template<TaskFactory F>
using TaskFactoryResult = typename std::invoke_result_t<F&>::ValueType;

} // namespace platform::concurrency
