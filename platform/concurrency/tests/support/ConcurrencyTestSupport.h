#pragma once

// Small helpers for tests of code that runs on the task runtime: a gate that
// tasks await and plain threads open, a flag plain threads wait on, a
// lifetime counter. Link `platform-concurrency-test-support`.

#include "platform/concurrency/CheckedContinuation.h"
#include "platform/concurrency/Task.h"
#include "platform/concurrency/TaskHandle.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace platform::concurrency::testing {

// A one-shot gate that tasks await and any thread opens.
class AsyncGate {
public:
    Task<void> wait()
    {
        co_await withCheckedThrowingContinuation<void>("AsyncGate::wait", [this](CheckedContinuation<void> c) {
            std::unique_lock lock(m_mutex);
            if (m_open) {
                lock.unlock();
                c.resume();
                return;
            }
            m_waiters.push_back(std::move(c));
            m_waiterCount.fetch_add(1);
            m_waiterCount.notify_all();
        });
    }

    void open()
    {
        std::vector<CheckedContinuation<void>> waiters;
        {
            std::lock_guard lock(m_mutex);
            m_open = true;
            waiters.swap(m_waiters);
        }
        for (auto& waiter : waiters)
            waiter.resume();
    }

    // Blocks the calling (non-task) thread until `count` tasks wait here.
    void waitForWaiters(int count)
    {
        for (int seen = m_waiterCount.load(); seen < count; seen = m_waiterCount.load())
            m_waiterCount.wait(seen);
    }

private:
    std::mutex m_mutex;
    bool m_open = false;
    std::vector<CheckedContinuation<void>> m_waiters;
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
