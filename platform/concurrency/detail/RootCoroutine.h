#pragma once

// The coroutine at the bottom of every task that runs on its own (spawned,
// detached, group child, blocking bridge). It awaits the user's Task inside a
// context it was given, hands the outcome on, and frees its own frame when
// done. It owns the task factory, so a lambda's captures outlive its task.

#include "platform/concurrency/Result.h"
#include "platform/concurrency/Task.h"
#include "platform/concurrency/detail/TaskContext.h"

#include <coroutine>
#include <exception>
#include <functional>
#include <optional>
#include <type_traits>
#include <utility>

namespace platform::concurrency::detail {

class RootCoroutine {
public:
    class promise_type {
    public:
        RootCoroutine get_return_object() noexcept
        {
            return RootCoroutine(std::coroutine_handle<promise_type>::from_promise(*this));
        }
        std::suspend_always initial_suspend() noexcept { return {}; }
        std::suspend_never final_suspend() noexcept { return {}; }
        void return_void() noexcept { }
        // Root bodies catch everything they await.
        void unhandled_exception() noexcept { invariantFailed("an exception escaped a task's root"); }

        TaskContext* context() const noexcept { return m_context; }

    private:
        friend RootCoroutine;
        TaskContext* m_context = nullptr;
    };

    RootCoroutine(RootCoroutine&& other) noexcept
        : m_handle(std::exchange(other.m_handle, nullptr))
    {
    }
    RootCoroutine& operator=(RootCoroutine&&) = delete;
    ~RootCoroutine()
    {
        if (m_handle)
            m_handle.destroy();
    }

    // Posts the first resumption to the context's pool. From then on the
    // frame owns itself.
    void start(TaskContext& context) &&
    {
        m_handle.promise().m_context = &context;
        context.resume(std::exchange(m_handle, nullptr));
    }

    // Runs the first steps on the calling thread, up to the first suspension
    // (or the end), with the context current. From then on the frame owns
    // itself.
    void startHere(TaskContext& context) &&
    {
        m_handle.promise().m_context = &context;
        CurrentContextScope scope(&context);
        std::exchange(m_handle, nullptr).resume();
    }

private:
    explicit RootCoroutine(std::coroutine_handle<promise_type> handle) noexcept
        : m_handle(handle)
    {
    }

    std::coroutine_handle<promise_type> m_handle;
};

// Runs the task that `factory` makes and passes its outcome to `finish`,
// which must not throw. Errors are moved, never copied, into the outcome:
// whoever takes the outcome on another thread then holds the only reference. The factory (and so a lambda's captures) is destroyed
// before the outcome is handed on, so whoever awaits the outcome sees the
// captures released.
template<class Factory, class Finish>
RootCoroutine runRoot(Factory factory, Finish finish)
{
    using T = TaskFactoryResult<Factory>;
    std::optional<Factory> owned(std::move(factory));
    std::exception_ptr error;
    if constexpr (std::is_void_v<T>) {
        try {
            co_await std::invoke(*owned);
        } catch (...) {
            error = std::current_exception();
        }
        owned.reset();
        finish(error ? Result<void>::failure(std::move(error)) : Result<void>::success());
    } else {
        std::optional<Result<T>> result;
        try {
            result.emplace(Result<T>::success(co_await std::invoke(*owned)));
        } catch (...) {
            error = std::current_exception();
        }
        owned.reset();
        finish(result ? std::move(*result) : Result<T>::failure(std::move(error)));
    }
}

} // namespace platform::concurrency::detail
