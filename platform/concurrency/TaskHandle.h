#pragma once

// TaskHandle<T> and spawn: unstructured tasks.
//
// `spawn` starts a task of its own that runs concurrently with its spawner.
// It is not a child: cancelling the spawner does not cancel it. It copies the
// spawner's task-local values (or, outside any task, those bound on the
// calling thread), takes the given priority or else the spawner's (medium
// outside tasks), and runs on the given pool or else the spawner's (the
// shared pool outside tasks). `spawnDetached` copies no task-local values and
// takes the given priority or medium.
//
// The task starts by a post to its pool, never inline (`spawnStartingHere`
// runs its first steps on the calling thread). Whoever spawns it owns
// it through the handle: the handle awaits its outcome, cancels it and asks
// whether it is cancelled. Dropping every handle does not cancel the task; it
// runs to its end and its outcome is discarded.
//
// Threads: `value()`/`result()` resume the awaiting task on its own pool.
// `cancel()` may be called from any thread; the task's cancellation handlers
// run on the cancelling thread.
//
//     auto handle = spawn([client]() -> Task<Response> { co_return co_await client->fetch(); });
//     Response response = co_await handle.value();   // or handle.cancel();

#include "platform/concurrency/Result.h"
#include "platform/concurrency/Task.h"
#include "platform/concurrency/TaskPriority.h"
#include "platform/concurrency/detail/RootCoroutine.h"
#include "platform/concurrency/detail/TaskState.h"

#include <coroutine>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace platform::concurrency {

class ThreadPool;

template<class T>
class TaskHandle {
public:
    explicit TaskHandle(std::shared_ptr<detail::TaskState<T>> state) noexcept
        : m_state(std::move(state))
    {
    }

    // Awaitable: the task's value, or its error rethrown. Waiting is not
    // cancelled with the awaiting task (see `cancellableValue` for that).
    auto value() const { return ResultAwaiter<true>(m_state); }
    // Awaitable: the task's `Result`, never throws.
    auto result() const { return ResultAwaiter<false>(m_state); }

    // Cancels the task and, through it, its task-group children. Sticky.
    void cancel() const { m_state->context().cancel(); }
    bool isCancelled() const noexcept { return m_state->context().isCancelled(); }

    friend bool operator==(const TaskHandle&, const TaskHandle&) = default;

private:
    template<bool Unwrap>
    class ResultAwaiter {
    public:
        explicit ResultAwaiter(std::shared_ptr<detail::TaskState<T>> state) noexcept
            : m_state(std::move(state))
        {
        }
        bool await_ready() const noexcept { return m_state->isFinished(); }
        template<class Promise>
        bool await_suspend(std::coroutine_handle<Promise> awaiting)
        {
            return m_state->addWaiter(awaiting, detail::contextOf(awaiting));
        }
        auto await_resume()
        {
            if constexpr (Unwrap)
                return m_state->result().value();
            else
                return m_state->result();
        }

    private:
        std::shared_ptr<detail::TaskState<T>> m_state;
    };

    std::shared_ptr<detail::TaskState<T>> m_state;
};

namespace detail {

enum class Inheritance { spawnerValues, nothing };
enum class Start { posted, here };

template<TaskFactory F>
TaskHandle<TaskFactoryResult<F>> startTask(ThreadPool& pool, F operation, std::optional<TaskPriority> priority,
    Inheritance inheritance, Start start = Start::posted)
{
    using T = TaskFactoryResult<F>;
    TaskContext* spawner = currentContext();
    TaskPriority resolved = priority.value_or(
        inheritance == Inheritance::spawnerValues && spawner ? spawner->priority() : TaskPriority::medium);
    auto state = std::make_shared<TaskState<T>>(
        pool, resolved, inheritance == Inheritance::spawnerValues ? currentLocalBindings() : LocalBindings());
    auto root
        = runRoot(std::move(operation), [state](Result<T> result) noexcept { state->finish(std::move(result)); });
    if (start == Start::here)
        std::move(root).startHere(state->context());
    else
        std::move(root).start(state->context());
    return TaskHandle<T>(std::move(state));
}

// Awaits `task` and catches its error into the result.
template<class T>
Task<Result<T>> resultOf(Task<T> task)
{
    std::exception_ptr error;
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(task);
            co_return Result<void>::success();
        } else {
            co_return Result<T>::success(co_await std::move(task));
        }
    } catch (...) {
        error = std::current_exception();
    }
    co_return Result<T>::failure(std::move(error));
}

template<class T>
auto factoryOf(Task<T> task)
{
    return [task = std::move(task)]() mutable { return std::move(task); };
}

} // namespace detail

// Starts `operation()` as an unstructured task on the spawner's pool (the
// shared pool outside tasks).
template<TaskFactory F>
TaskHandle<TaskFactoryResult<F>> spawn(F operation, std::optional<TaskPriority> priority = std::nullopt)
{
    return detail::startTask(
        detail::currentPool(), std::move(operation), priority, detail::Inheritance::spawnerValues);
}

template<TaskFactory F>
TaskHandle<TaskFactoryResult<F>> spawn(
    ThreadPool& pool, F operation, std::optional<TaskPriority> priority = std::nullopt)
{
    return detail::startTask(pool, std::move(operation), priority, detail::Inheritance::spawnerValues);
}

// As `spawn`, but the task's first steps run on the calling thread, up to its
// first suspension; only what follows a suspension runs on the pool. For a
// thread whose job is to hand work to tasks, such as a connection's event
// thread: a task that finishes without waiting then costs no hand-off to
// another thread. Those first steps block the caller, so they must be short.
template<TaskFactory F>
TaskHandle<TaskFactoryResult<F>> spawnStartingHere(F operation, std::optional<TaskPriority> priority = std::nullopt)
{
    return detail::startTask(detail::currentPool(), std::move(operation), priority, detail::Inheritance::spawnerValues,
        detail::Start::here);
}

template<TaskFactory F>
TaskHandle<TaskFactoryResult<F>> spawnStartingHere(
    ThreadPool& pool, F operation, std::optional<TaskPriority> priority = std::nullopt)
{
    return detail::startTask(pool, std::move(operation), priority, detail::Inheritance::spawnerValues, detail::Start::here);
}

// Starts an already made task. Prefer passing the callable when the task is a
// lambda coroutine with captures: the lambda must outlive its task.
template<class T>
TaskHandle<T> spawn(Task<T> task, std::optional<TaskPriority> priority = std::nullopt)
{
    return spawn(detail::factoryOf(std::move(task)), priority);
}

// Starts `operation()` copying no task-local values, at `priority` or medium,
// on the spawner's pool (the shared pool outside tasks).
template<TaskFactory F>
TaskHandle<TaskFactoryResult<F>> spawnDetached(F operation, std::optional<TaskPriority> priority = std::nullopt)
{
    return detail::startTask(detail::currentPool(), std::move(operation), priority, detail::Inheritance::nothing);
}

template<TaskFactory F>
TaskHandle<TaskFactoryResult<F>> spawnDetached(
    ThreadPool& pool, F operation, std::optional<TaskPriority> priority = std::nullopt)
{
    return detail::startTask(pool, std::move(operation), priority, detail::Inheritance::nothing);
}

// The completion-handler form of an asynchronous operation: runs `operation()`
// in an unstructured task (as `spawn`) and calls `completion` once with its
// `Result`, on the task's thread. The caller's thread is never used. An
// exception thrown by `completion` is logged and dropped.
//
//     void fetch(std::function<void(Result<Data>)> completion)
//     {
//         spawnWithCompletion([self = shared_from_this()] { return self->fetch(); }, std::move(completion));
//     }
template<TaskFactory F, class Completion>
    requires std::invocable<Completion&, Result<TaskFactoryResult<F>>>
TaskHandle<void> spawnWithCompletion(
    F operation, Completion completion, std::optional<TaskPriority> priority = std::nullopt)
{
    using T = TaskFactoryResult<F>;
    return spawn(
        [operation = std::move(operation), completion = std::move(completion)]() mutable -> Task<void> {
            Result<T> result = co_await detail::resultOf(std::invoke(operation));
            try {
                completion(std::move(result));
            } catch (...) {
                detail::reportFault(
                    "a completion handler threw: " + detail::describeException(std::current_exception()));
            }
        },
        priority);
}

} // namespace platform::concurrency
