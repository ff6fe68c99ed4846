#pragma once

// Actor<State>: state that only one piece of code touches at a time.
//
// The state lives inside the actor and is reached only through `run`, which
// hops the calling task onto the actor's serial executor (a strand over a
// pool), calls `body(state)` there, and resumes the task on its own pool with
// what `body` returned or threw. Bodies run one at a time, in the order their
// `run`s were awaited, each seeing the changes of the ones before.
//
// Bodies are synchronous: an operation that has to wait is written as
// several `run` steps with the waiting in between, off the actor, so that
// other callers can use the actor meanwhile. While a body runs, the calling
// task is the current task: it may spawn tasks (inheriting the caller's
// priority and task-local values), cancel handles and read `isCancelled()`.
// A body must not block on other tasks.
//
// Threads: bodies run on the actor's pool; awaiting tasks resume on theirs.
// The actor must outlive every `run` awaited on it.
//
// Cancellation does not skip or interrupt a body: once awaited, `run` runs
// it; a body that should not act for a cancelled task checks `isCancelled()`.
//
//     Actor<std::vector<int>> numbers;
//     co_await numbers.run([](std::vector<int>& list) { list.push_back(1); });
//     auto count = co_await numbers.run([](std::vector<int>& list) { return list.size(); });

#include "platform/concurrency/detail/SerialExecutor.h"
#include "platform/concurrency/detail/TaskContext.h"

#include <coroutine>
#include <exception>
#include <functional>
#include <optional>
#include <type_traits>
#include <utility>

namespace platform::concurrency {

class ThreadPool;

template<class State>
class Actor {
public:
    // An actor on the shared pool.
    explicit Actor(State initial = State {})
        : m_executor(detail::sharedPool())
        , m_state(std::move(initial))
    {
    }
    explicit Actor(ThreadPool& pool, State initial = State {})
        : m_executor(pool)
        , m_state(std::move(initial))
    {
    }

    Actor(const Actor&) = delete;
    Actor& operator=(const Actor&) = delete;

    template<std::invocable<State&> Body>
    auto run(Body body)
    {
        return RunAwaiter<Body>(*this, std::move(body));
    }

private:
    template<class Body>
    class RunAwaiter final : public detail::SerialJob {
    public:
        using R = std::invoke_result_t<Body&, State&>;

        RunAwaiter(Actor& actor, Body body)
            : m_actor(actor)
            , m_body(std::move(body))
        {
        }

        bool await_ready() const noexcept { return false; }

        template<class Promise>
        void await_suspend(std::coroutine_handle<Promise> awaiting)
        {
            m_awaiting = awaiting;
            m_context = &detail::contextOf(awaiting);
            m_actor.m_executor.post(*this);
        }

        R await_resume()
        {
            if (m_error)
                std::rethrow_exception(m_error);
            if constexpr (!std::is_void_v<R>)
                return std::move(*m_value);
        }

    private:
        void run() noexcept override
        {
            {
                detail::CurrentContextScope scope(m_context);
                try {
                    if constexpr (std::is_void_v<R>)
                        std::invoke(m_body, m_actor.m_state);
                    else
                        m_value.emplace(std::invoke(m_body, m_actor.m_state));
                } catch (...) {
                    m_error = std::current_exception();
                }
            }
            // The resumed task may destroy this awaiter at once.
            auto* context = m_context;
            auto awaiting = m_awaiting;
            context->resume(awaiting);
        }

        using Stored = std::conditional_t<std::is_void_v<R>, bool, std::optional<R>>;

        Actor& m_actor;
        Body m_body;
        std::coroutine_handle<> m_awaiting;
        detail::TaskContext* m_context = nullptr;
        Stored m_value {};
        std::exception_ptr m_error;
    };

    detail::SerialExecutor m_executor;
    State m_state;
};

} // namespace platform::concurrency
