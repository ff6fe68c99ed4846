#pragma once

// Small helpers for tests of code that runs on the task runtime: a gate that
// tasks await and plain threads open, a flag plain threads wait on, a
// lifetime counter. Link `platform-concurrency-test-support`.

#include "platform/concurrency/CheckedContinuation.h"
#include "platform/concurrency/Task.h"
#include "platform/concurrency/TaskHandle.h"
#include "platform/concurrency/detail/TaskContext.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <coroutine>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace platform::concurrency::testing {

// A one-shot gate that tasks await and any thread opens. A waiter counts
// only once its task has suspended, so `open()` after `waitForWaiters`
// always resumes it through the task runtime, never inline in its body.
class AsyncGate {
public:
    // Awaited directly, so the awaiting task goes on on the thread that
    // resumes it, with no inner task in between.
    auto wait() { return Waiter { *this }; }

    void open()
    {
        std::vector<std::pair<std::coroutine_handle<>, detail::TaskContext*>> waiters;
        {
            std::lock_guard lock(m_mutex);
            m_open = true;
            waiters.swap(m_waiters);
        }
        for (auto& [handle, context] : waiters)
            context->resume(handle);
    }

    // Blocks the calling (non-task) thread until `count` tasks wait here.
    void waitForWaiters(int count)
    {
        for (int seen = m_waiterCount.load(); seen < count; seen = m_waiterCount.load())
            m_waiterCount.wait(seen);
    }

private:
    struct Waiter {
        AsyncGate& gate;

        bool await_ready() const noexcept { return false; }
        template<class Promise>
        bool await_suspend(std::coroutine_handle<Promise> handle)
        {
            // The task counts as suspended from here on: once registered it
            // may be resumed on another thread, so only `gate` is used below.
            AsyncGate& target = gate;
            {
                std::lock_guard lock(target.m_mutex);
                if (target.m_open)
                    return false;
                target.m_waiters.emplace_back(handle, &detail::contextOf(handle));
            }
            target.m_waiterCount.fetch_add(1);
            target.m_waiterCount.notify_all();
            return true;
        }
        void await_resume() const noexcept { }
    };

    std::mutex m_mutex;
    bool m_open = false;
    std::vector<std::pair<std::coroutine_handle<>, detail::TaskContext*>> m_waiters;
    std::atomic<int> m_waiterCount { 0 };
};

// A flag a plain thread can wait on with a deadline.
class Signal {
public:
    void set()
    {
        std::lock_guard lock(m_mutex);
        m_set = true;
        m_condition.notify_all();
    }
    bool waitFor(std::chrono::milliseconds timeout)
    {
        std::unique_lock lock(m_mutex);
        return m_condition.wait_for(lock, timeout, [&] { return m_set; });
    }
    bool isSet()
    {
        std::lock_guard lock(m_mutex);
        return m_set;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_condition;
    bool m_set = false;
};

// Counts live instances, for lifetime tests.
struct Counted {
    static inline std::atomic<int> alive { 0 };
    Counted() { ++alive; }
    Counted(const Counted&) { ++alive; }
    ~Counted() { --alive; }
};

// For `runBlocking`: a task that awaits a handle's value.
template<class T>
Task<T> awaitValue(TaskHandle<T> handle)
{
    co_return co_await handle.value();
}

inline constexpr auto kGenerousTimeout = std::chrono::seconds(20);

} // namespace platform::concurrency::testing
