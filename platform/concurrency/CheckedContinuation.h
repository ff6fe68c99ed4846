#pragma once

// CheckedContinuation<T>: resumes a suspended task from a callback, once.
//
// `withCheckedThrowingContinuation<T>(function, body)` suspends the current
// task and calls `body` with a continuation. Whoever holds the continuation
// (a reply callback, a timer, another thread) resumes the task once, with a
// value or an error; the task then continues on its own pool, never inline
// on the resuming thread, so resuming is safe from any thread and under any
// lock. (A thread that offers to, a transport's socket loop, may run it once
// its current handler has returned: see `ResumptionOffer`.)
// A resumption made while `body` is still running takes effect when `body`
// returns, without a post.
//
// Misuse is never undefined behaviour:
// - a second resumption is ignored (and logged in debug builds, naming
//   `function`);
// - an error thrown by `body` resumes the task with that error, unless
//   `body` has already resumed it;
// - a continuation whose every copy is dropped without resuming leaves its
//   task suspended for ever; this is logged in every build.
//
// Cancellation does not resume a continuation: install a cancellation
// handler around the wait if the resumer should learn of it.
//
//     int value = co_await withCheckedThrowingContinuation<int>("fetch()", [&](CheckedContinuation<int> continuation) {
//         socket.asyncRead([continuation](int result) { continuation.resume(result); });
//     });

#include "platform/concurrency/detail/TaskContext.h"

#include <atomic>
#include <concepts>
#include <coroutine>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace platform::concurrency {

namespace detail {

template<class T>
struct ContinuationOutcome {
    std::optional<T> value;
    std::exception_ptr error;
};
template<>
struct ContinuationOutcome<void> {
    std::exception_ptr error;
};

// Shared by the continuation's copies. The outcome is written into the
// awaiter, which lives in the suspended frame until the resumption, so the
// state holds no reference to the frame after it has resumed it.
class ContinuationStateBase {
public:
    ContinuationStateBase(std::string function, std::coroutine_handle<> handle, TaskContext& context)
        : m_function(std::move(function))
        , m_handle(handle)
        , m_context(context)
    {
    }
    ~ContinuationStateBase();
    ContinuationStateBase(const ContinuationStateBase&) = delete;
    ContinuationStateBase& operator=(const ContinuationStateBase&) = delete;

    // The one resumer wins; later ones are reported and ignored.
    bool claim() noexcept;
    // Called by the winner after writing the outcome.
    void deliver() noexcept;
    // Called by the awaiter when `body` has returned; false when the task
    // was resumed during `body` and must continue at once.
    bool finishSuspending() noexcept;

private:
    enum : int { inBody, suspended, delivered };

    std::string m_function;
    std::coroutine_handle<> m_handle;
    TaskContext& m_context;
    std::atomic<bool> m_claimed { false };
    std::atomic<int> m_phase { inBody };
};

template<class T>
class ContinuationState final : public ContinuationStateBase {
public:
    ContinuationState(
        std::string function, std::coroutine_handle<> handle, TaskContext& context, ContinuationOutcome<T>& outcome)
        : ContinuationStateBase(std::move(function), handle, context)
        , m_outcome(outcome)
    {
    }

    template<class... Value>
    void resumeReturning(Value&&... value)
    {
        if (!claim())
            return;
        if constexpr (!std::is_void_v<T>)
            m_outcome.value.emplace(std::forward<Value>(value)...);
        deliver();
    }
    void resumeThrowing(std::exception_ptr error)
    {
        if (!claim())
            return;
        m_outcome.error = error ? std::move(error) : std::make_exception_ptr(std::bad_exception());
        deliver();
    }

private:
    ContinuationOutcome<T>& m_outcome;
};

} // namespace detail

template<class T>
class CheckedContinuation {
public:
    explicit CheckedContinuation(std::shared_ptr<detail::ContinuationState<T>> state) noexcept
        : m_state(std::move(state))
    {
    }

    template<class U = T>
        requires(!std::is_void_v<T> && std::is_convertible_v<U &&, T>)
    void resume(U&& value) const
    {
        m_state->resumeReturning(std::forward<U>(value));
    }
    void resume() const
        requires std::is_void_v<T>
    {
        m_state->resumeReturning();
    }
    void resumeThrowing(std::exception_ptr error) const { m_state->resumeThrowing(std::move(error)); }
    template<class E>
        requires std::derived_from<std::decay_t<E>, std::exception>
    void resumeThrowing(E&& error) const
    {
        m_state->resumeThrowing(std::make_exception_ptr(std::forward<E>(error)));
    }

private:
    std::shared_ptr<detail::ContinuationState<T>> m_state;
};

namespace detail {

template<class T, class Body>
class ContinuationAwaiter {
public:
    ContinuationAwaiter(std::string function, Body body)
        : m_function(std::move(function))
        , m_body(std::move(body))
    {
    }

    bool await_ready() const noexcept { return false; }

    template<class Promise>
    bool await_suspend(std::coroutine_handle<Promise> awaiting)
    {
        auto state = std::make_shared<ContinuationState<T>>(
            std::move(m_function), awaiting, contextOf(awaiting), m_outcome);
        try {
            m_body(CheckedContinuation<T>(state));
        } catch (...) {
            state->resumeThrowing(std::current_exception());
        }
        // Once suspended, another thread may resume the task and destroy this
        // awaiter: nothing below may touch it.
        return state->finishSuspending();
    }

    T await_resume()
    {
        if (m_outcome.error)
            std::rethrow_exception(m_outcome.error);
        if constexpr (!std::is_void_v<T>)
            return std::move(*m_outcome.value);
    }

private:
    std::string m_function;
    Body m_body;
    ContinuationOutcome<T> m_outcome;
};

} // namespace detail

// `function` names the waiting operation in diagnostics; it is copied.
template<class T, std::invocable<CheckedContinuation<T>> Body>
auto withCheckedThrowingContinuation(std::string_view function, Body body)
{
    return detail::ContinuationAwaiter<T, Body>(std::string(function), std::move(body));
}

} // namespace platform::concurrency
