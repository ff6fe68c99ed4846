#pragma once

// The shared state of a task group: its running children, their finished
// outcomes in finishing order, and the owner waiting for the next one. Owned
// by the group and by every running child, so a child that finishes after
// its group has been left still has somewhere to report to.

#include "platform/concurrency/Result.h"
#include "platform/concurrency/Task.h"
#include "platform/concurrency/TaskPriority.h"
#include "platform/concurrency/detail/RootCoroutine.h"
#include "platform/concurrency/detail/TaskContext.h"

#include <algorithm>
#include <coroutine>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <vector>

namespace platform::concurrency::detail {

template<class T>
class TaskGroupState : public std::enable_shared_from_this<TaskGroupState<T>> {
public:
    explicit TaskGroupState(TaskContext& owner)
        : m_owner(owner)
    {
    }

    TaskContext& owner() const noexcept { return m_owner; }

    template<TaskFactory F>
    void addChild(F operation, std::optional<TaskPriority> priority)
    {
        std::shared_ptr<TaskContext> child;
        {
            std::lock_guard lock(m_mutex);
            // Under the lock, so that a concurrent cancelAll() either sees
            // this child or has already set the flag it starts with.
            child = std::make_shared<TaskContext>(m_owner.pool(), priority.value_or(m_owner.priority()),
                m_owner.localBindings(), m_cancelled || m_owner.isCancelled());
            ++m_running;
            m_children.push_back(child);
        }
        TaskContext& context = *child;
        runRoot(std::move(operation),
            [self = this->shared_from_this(), child = std::move(child)](Result<T> result) noexcept {
                self->childFinished(*child, std::move(result));
            })
            .start(context);
    }

    void cancelAll()
    {
        std::vector<std::shared_ptr<TaskContext>> children;
        {
            std::lock_guard lock(m_mutex);
            m_cancelled = true;
            children = m_children;
        }
        for (auto& child : children)
            child->cancel();
    }

    bool isCancelled() const
    {
        std::lock_guard lock(m_mutex);
        return m_cancelled || m_owner.isCancelled();
    }

    // No child running and no outcome left to take.
    bool isEmpty() const
    {
        std::lock_guard lock(m_mutex);
        return m_running == 0 && m_finished.empty();
    }

    // Awaitable: the next finished child's outcome, or none when no child is
    // running and every outcome has been taken.
    class NextAwaiter {
    public:
        explicit NextAwaiter(TaskGroupState& state) noexcept
            : m_state(state)
        {
        }
        bool await_ready() const
        {
            std::lock_guard lock(m_state.m_mutex);
            return m_state.hasNextLocked();
        }
        template<class Promise>
        bool await_suspend(std::coroutine_handle<Promise> awaiting)
        {
            std::lock_guard lock(m_state.m_mutex);
            if (m_state.hasNextLocked())
                return false;
            m_state.m_waiter = awaiting;
            return true;
        }
        std::optional<Result<T>> await_resume()
        {
            std::lock_guard lock(m_state.m_mutex);
            if (m_state.m_finished.empty())
                return std::nullopt;
            std::optional<Result<T>> next(std::in_place, std::move(m_state.m_finished.front()));
            m_state.m_finished.pop_front();
            return next;
        }

    private:
        TaskGroupState& m_state;
    };

    NextAwaiter next() noexcept { return NextAwaiter(*this); }

private:
    // Caller holds m_mutex.
    bool hasNextLocked() const noexcept { return !m_finished.empty() || m_running == 0; }

    void childFinished(TaskContext& child, Result<T> result) noexcept
    {
        std::coroutine_handle<> waiter;
        {
            std::lock_guard lock(m_mutex);
            std::erase_if(m_children, [&](const auto& candidate) { return candidate.get() == &child; });
            --m_running;
            m_finished.push_back(std::move(result));
            waiter = std::exchange(m_waiter, nullptr);
        }
        if (waiter)
            m_owner.resume(waiter);
    }

    TaskContext& m_owner;
    mutable std::mutex m_mutex;
    // Guarded by m_mutex.
    bool m_cancelled = false;
    std::size_t m_running = 0;
    std::vector<std::shared_ptr<TaskContext>> m_children;
    std::deque<Result<T>> m_finished;
    std::coroutine_handle<> m_waiter;
};

// Both kinds of group; they differ only in what a child's error means.
enum class ChildErrors { forbidden, rethrown };

template<class T, ChildErrors errors>
class TaskGroupBase {
public:
    using ChildResult = T;
    // What `next()` gives: the child's value, or none when no child is left.
    // For `void` children, whether a child finished.
    using NextResult = std::conditional_t<std::is_void_v<T>, bool, std::optional<T>>;

    explicit TaskGroupBase(std::shared_ptr<TaskGroupState<T>> state) noexcept
        : m_state(std::move(state))
    {
    }
    TaskGroupBase(const TaskGroupBase&) = delete;
    TaskGroupBase& operator=(const TaskGroupBase&) = delete;

    // Starts `operation()` as a child, at `priority` or the owner's.
    template<TaskFactory F>
        requires std::is_same_v<TaskFactoryResult<F>, T>
    void addTask(F operation, std::optional<TaskPriority> priority = std::nullopt)
    {
        m_state->addChild(std::move(operation), priority);
    }

    // Adds nothing and returns false when the group is cancelled.
    template<TaskFactory F>
        requires std::is_same_v<TaskFactoryResult<F>, T>
    bool addTaskUnlessCancelled(F operation, std::optional<TaskPriority> priority = std::nullopt)
    {
        if (m_state->isCancelled())
            return false;
        m_state->addChild(std::move(operation), priority);
        return true;
    }

    // The next child to finish, in finishing order: its value, or none (for
    // `void` children, false) when no child is left. A child's error is
    // rethrown, or, where children may not fail, aborts. Waiting is not ended
    // by cancellation: cancel the children instead, and they finish.
    Task<NextResult> next()
    {
        auto outcome = co_await m_state->next();
        if constexpr (std::is_void_v<T>) {
            if (outcome)
                valueOf(std::move(*outcome));
            co_return outcome.has_value();
        } else {
            if (!outcome)
                co_return std::nullopt;
            co_return valueOf(std::move(*outcome));
        }
    }

    // Waits for every running child, then rethrows the first error among the
    // outcomes it took, if any; does not cancel the others on an error.
    Task<void> waitForAll()
    {
        std::exception_ptr firstError;
        while (auto outcome = co_await m_state->next()) {
            if (!outcome->isSuccess() && !firstError)
                firstError = checkedError(*outcome);
        }
        if (firstError)
            std::rethrow_exception(firstError);
    }

    // Cancels every child, running or added later. Sticky.
    void cancelAll() { m_state->cancelAll(); }
    bool isCancelled() const { return m_state->isCancelled(); }
    // No child is running and no outcome is left to take.
    bool isEmpty() const { return m_state->isEmpty(); }

protected:
    ~TaskGroupBase() = default;

private:
    static std::exception_ptr checkedError(const Result<T>& outcome)
    {
        check(errors == ChildErrors::rethrown, "a child of a non-throwing task group threw");
        return outcome.error();
    }
    static T valueOf(Result<T> outcome)
    {
        if (!outcome.isSuccess())
            checkedError(outcome);
        return std::move(outcome).value();
    }

    std::shared_ptr<TaskGroupState<T>> m_state;
};

// Runs `body(group)` and then waits for every child still running: on a
// normal return without cancelling them, on an error after cancelling them.
// The group propagates its owner's cancellation to its children while it
// exists. `Group` is TaskGroup<T> or ThrowingTaskGroup<T>.
template<class Group, class Body>
auto runGroup(Body body) -> Task<typename std::invoke_result_t<Body&, Group&>::ValueType>
{
    using R = typename std::invoke_result_t<Body&, Group&>::ValueType;
    TaskContext* owner = currentContext();
    check(owner != nullptr, "a task group was opened outside a task");
    auto state = std::make_shared<TaskGroupState<typename Group::ChildResult>>(*owner);
    auto registration = owner->addCancellationHandler([state] { state->cancelAll(); });
    Group group(state);

    std::exception_ptr error;
    std::optional<std::conditional_t<std::is_void_v<R>, bool, R>> value;
    try {
        if constexpr (std::is_void_v<R>) {
            co_await std::invoke(body, group);
            value.emplace(true);
        } else {
            value.emplace(co_await std::invoke(body, group));
        }
    } catch (...) {
        error = std::current_exception();
    }
    if (error)
        state->cancelAll();
    // Children's outcomes that nobody took are dropped, errors included.
    while (co_await state->next()) { }
    owner->removeCancellationHandler(registration);

    if (error)
        std::rethrow_exception(error);
    if constexpr (!std::is_void_v<R>)
        co_return std::move(*value);
}

} // namespace platform::concurrency::detail
