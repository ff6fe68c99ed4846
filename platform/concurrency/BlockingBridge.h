#pragma once

// runBlocking: runs a task to completion from plain, synchronous code.
//
// For `main`, tests and benchmarks only. It starts `operation()` as an
// unstructured task on the given pool (the shared pool by default), blocks
// the calling thread until the task has finished, and returns its value or
// rethrows its error. Calling it from inside a task or from a thread of the
// pool would block a thread the task may need; both are bugs and abort.
//
//     int main() { return runBlocking([]() -> Task<int> { co_return co_await serve(); }); }

#include "platform/concurrency/TaskHandle.h"

#include <condition_variable>
#include <mutex>

namespace platform::concurrency {

namespace detail {
// Aborts when called from a task or from a thread of `pool`.
void checkMayBlock(ThreadPool& pool) noexcept;
}

template<TaskFactory F>
TaskFactoryResult<F> runBlocking(ThreadPool& pool, F operation)
{
    detail::checkMayBlock(pool);
    using T = TaskFactoryResult<F>;
    auto state = std::make_shared<detail::TaskState<T>>(pool, TaskPriority::medium, detail::currentLocalBindings());
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    auto signal = [&] {
        std::lock_guard lock(mutex);
        done = true;
        finished.notify_one();
    };
    if (state->addCallback(signal)) {
        detail::runRoot(std::move(operation), [state](Result<T> result) noexcept { state->finish(std::move(result)); })
            .start(state->context());
        std::unique_lock lock(mutex);
        finished.wait(lock, [&] { return done; });
    }
    return state->takeResult().value();
}

template<TaskFactory F>
TaskFactoryResult<F> runBlocking(F operation)
{
    return runBlocking(detail::sharedPool(), std::move(operation));
}

template<class T>
T runBlocking(ThreadPool& pool, Task<T> task)
{
    return runBlocking(pool, detail::factoryOf(std::move(task)));
}

template<class T>
T runBlocking(Task<T> task)
{
    return runBlocking(detail::sharedPool(), detail::factoryOf(std::move(task)));
}

} // namespace platform::concurrency
