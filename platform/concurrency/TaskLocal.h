#pragma once

// TaskLocal<T>: a value bound for the duration of a scope and seen by the
// code that runs inside it.
//
// A binding made with `withValue` is visible:
// - in the scope's own code and in every `Task` it awaits;
// - in task-group children and unstructured tasks (`spawn`) created inside
//   the scope, which copy the bindings current at their creation and keep
//   them after the scope has ended;
// but not in detached tasks (`spawnDetached`), and not after the scope ends.
// The innermost binding of a key wins. Outside any binding `get()` returns
// the default value.
//
// A binding can also be made by plain (non-task) code with the synchronous
// form: it then applies to the calling thread until the body returns, and a
// task spawned inside the body copies it. The same holds for synchronous
// bindings made inside a task.
//
// Declare task-locals as process-wide objects; they are keys, not storage:
//
//     inline TaskLocal<std::shared_ptr<Progress>> currentParentProgress { nullptr };
//
//     co_await currentParentProgress.withValue(progress, runRequests());     // asynchronous scope
//     currentParentProgress.withValue(progress, [&] { spawn(runRequests); }); // synchronous scope
//     auto parent = currentParentProgress.get();

#include "platform/concurrency/Task.h"
#include "platform/concurrency/detail/TaskContext.h"

#include <concepts>
#include <memory>
#include <type_traits>
#include <utility>

namespace platform::concurrency {

template<class T>
class TaskLocal {
public:
    explicit TaskLocal(T defaultValue = T {})
        : m_defaultValue(std::move(defaultValue))
    {
    }
    TaskLocal(const TaskLocal&) = delete;
    TaskLocal& operator=(const TaskLocal&) = delete;

    // The innermost value bound to this key in the current task (or, outside
    // tasks, on this thread), else the default.
    T get() const
    {
        for (auto binding = detail::currentLocalBindings().get(); binding; binding = binding->next().get()) {
            if (binding->key() == this)
                return static_cast<const Binding*>(binding)->value;
        }
        return m_defaultValue;
    }

    // Asynchronous scope: awaits `operation` with `value` bound.
    template<class R>
    Task<R> withValue(T value, Task<R> operation) const
    {
        detail::LocalBindingScope scope(bind(std::move(value)));
        co_return co_await std::move(operation);
    }

    // Asynchronous scope over a task factory, which is kept alive until the
    // task it makes has ended.
    template<TaskFactory F>
    Task<TaskFactoryResult<F>> withValue(T value, F operation) const
    {
        detail::LocalBindingScope scope(bind(std::move(value)));
        co_return co_await std::invoke(operation);
    }

    // Synchronous scope: calls `body` with `value` bound and returns what it
    // returns.
    template<std::invocable F>
        requires(!TaskFactory<F>)
    decltype(auto) withValue(T value, F&& body) const
    {
        detail::LocalBindingScope scope(bind(std::move(value)));
        return std::forward<F>(body)();
    }

private:
    struct Binding final : detail::LocalBinding {
        Binding(const void* key, T value, detail::LocalBindings next)
            : LocalBinding(key, std::move(next))
            , value(std::move(value))
        {
        }
        T value;
    };

    detail::LocalBindings bind(T value) const
    {
        return std::make_shared<const Binding>(this, std::move(value), detail::currentLocalBindings());
    }

    T m_defaultValue;
};

} // namespace platform::concurrency
