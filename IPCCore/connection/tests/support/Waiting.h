#pragma once

// Bounded waiting for tests: the machines that run them are shared and may
// be slow, so every deadline is generous, and no test asserts on speed.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace IPCCore::testing {

inline constexpr auto kDeadline = std::chrono::seconds(20);

// Polls `condition` until it holds; false when the deadline passes first.
inline bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout = kDeadline)
{
    auto end = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Lets go of `object` and waits until nothing else holds it. The tasks a
// server or client starts hold it until they end, and may outlive the
// exchange a test waited for (a cancelled caller is released before the
// server's request has ended): a test must not end, nor the process exit,
// while they still run.
template<class T>
bool releaseAndWait(std::shared_ptr<T>& object, std::chrono::milliseconds timeout = kDeadline)
{
    std::weak_ptr<T> released = object;
    object.reset();
    return waitUntil([&] { return released.expired(); }, timeout);
}

// A one-way flag that one thread raises and another waits for.
class Signal {
public:
    void raise()
    {
        std::lock_guard lock(m_mutex);
        m_raised = true;
        m_changed.notify_all();
    }

    bool wait(std::chrono::milliseconds timeout = kDeadline)
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, timeout, [&] { return m_raised; });
    }

    bool isRaised() const
    {
        std::lock_guard lock(m_mutex);
        return m_raised;
    }

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_raised = false; // guarded by m_mutex
};

} // namespace IPCCore::testing
