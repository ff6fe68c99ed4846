#pragma once

// The shared state of an unstructured task: its context, its outcome once
// finished, and whoever waits for it. Owned jointly by the task's root
// coroutine and every `TaskHandle`.

#include "platform/concurrency/Result.h"
#include "platform/concurrency/detail/TaskContext.h"

#include <atomic>
#include <coroutine>
#include <functional>
#include <mutex>
#include <optional>
#include <type_traits>
#include <vector>

namespace platform::concurrency::detail {

class TaskStateBase {
public:
    TaskStateBase(ThreadPool& pool, TaskPriority priority, LocalBindings localBindings)
        : m_context(pool, priority, std::move(localBindings), false)
    {
    }
    TaskStateBase(const TaskStateBase&) = delete;
    TaskStateBase& operator=(const TaskStateBase&) = delete;

    TaskContext& context() noexcept { return m_context; }
    // Acquire pairs with the release in markFinished: a reader that sees the
    // flag also sees the outcome stored before it.
    bool isFinished() const noexcept { return m_finished.load(std::memory_order_acquire); }

    // Registers a coroutine to be resumed (posted in its own context) once
    // the task has finished. Returns false, registering nothing, when it
    // already has.
    bool addWaiter(std::coroutine_handle<> handle, TaskContext& waiterContext);
    // Registers a callback run on the finishing thread. Returns false,
    // registering nothing, when the task has already finished.
    bool addCallback(std::function<void()> callback);

protected:
    ~TaskStateBase() = default;
    // Called once, after the outcome is stored.
    void markFinished() noexcept;

private:
    struct Waiter {
        std::coroutine_handle<> handle;
        TaskContext* context;
        std::function<void()> callback;
    };

    void addWaiterLocked(Waiter waiter);

    TaskContext m_context;
    std::atomic<bool> m_finished { false };
    std::mutex m_mutex;
    // Guarded by m_mutex. Most tasks have one waiter; it needs no allocation.
    std::optional<Waiter> m_firstWaiter;
    std::vector<Waiter> m_moreWaiters;
};

template<class T>
class TaskState final : public TaskStateBase {
public:
    using TaskStateBase::TaskStateBase;

    void finish(Result<T> result) noexcept
    {
        m_result.emplace(std::move(result));
        markFinished();
    }

    // Only after isFinished(). Values are copied so that every handle can
    // read them; a move-only value can be read once.
    Result<T> result()
    {
        if constexpr (std::is_void_v<T> || std::is_copy_constructible_v<T>)
            return *m_result;
        else
            return std::move(*m_result);
    }

    // Moves the outcome out, for a single reader that is certain to be the
    // last (the blocking bridge). The finishing thread then releases an
    // empty outcome: exception objects are only ever released by their
    // reader, which ThreadSanitizer can follow (the reference counts of
    // `std::exception_ptr` live in uninstrumented libstdc++).
    Result<T> takeResult() { return std::move(*m_result); }

private:
    std::optional<Result<T>> m_result;
};

inline bool TaskStateBase::addWaiter(std::coroutine_handle<> handle, TaskContext& waiterContext)
{
    std::lock_guard lock(m_mutex);
    if (m_finished.load(std::memory_order_relaxed))
        return false;
    addWaiterLocked(Waiter { handle, &waiterContext, {} });
    return true;
}

inline bool TaskStateBase::addCallback(std::function<void()> callback)
{
    std::lock_guard lock(m_mutex);
    if (m_finished.load(std::memory_order_relaxed))
        return false;
    addWaiterLocked(Waiter { {}, nullptr, std::move(callback) });
    return true;
}

inline void TaskStateBase::addWaiterLocked(Waiter waiter)
{
    if (!m_firstWaiter)
        m_firstWaiter.emplace(std::move(waiter));
    else
        m_moreWaiters.push_back(std::move(waiter));
}

inline void TaskStateBase::markFinished() noexcept
{
    std::optional<Waiter> first;
    std::vector<Waiter> more;
    {
        std::lock_guard lock(m_mutex);
        m_finished.store(true, std::memory_order_release);
        first.swap(m_firstWaiter);
        more.swap(m_moreWaiters);
    }
    auto wake = [](Waiter& waiter) {
        if (waiter.context)
            waiter.context->resume(waiter.handle);
        else
            waiter.callback();
    };
    if (first)
        wake(*first);
    for (auto& waiter : more)
        wake(waiter);
}

} // namespace platform::concurrency::detail
