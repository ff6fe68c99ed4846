#pragma once

// The timers of sleeping tasks, kept on one thread of their own.
//
// Not Asio timers on the pools: a pool whose scheduler owns a timer also
// runs a reactor, and from then on every handler it takes while the
// reactor's turn is queued wakes a second thread, and every cancelled timer
// completes through the shared queue with yet another wake-up. Here arming a
// timer that is due no earlier than the one the thread already waits for,
// and cancelling one, wake nobody: a task that races an operation against a
// time-out pays a few locked map operations.
//
// Private machinery; use Sleep.h.

#include <chrono>
#include <compare>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>

namespace platform::concurrency::detail {

class TimerQueue {
public:
    using Clock = std::chrono::steady_clock;

    struct Key {
        Clock::time_point deadline;
        std::uint64_t sequence;
        auto operator<=>(const Key&) const = default;
    };

    // The time `duration` from now, or none when that lies beyond the
    // clock's range (a timer for it could never fire).
    static std::optional<Clock::time_point> deadlineAfter(std::chrono::nanoseconds duration);

    // The process-wide queue. Its thread starts with the first timer and
    // lives until the process ends.
    static TimerQueue& shared();

    // Calls `fire` on the timer thread once `deadline` has passed, unless the
    // timer is cancelled first. `fire` must be short and must not throw.
    Key schedule(Clock::time_point deadline, std::function<void()> fire);
    // Removes a timer. True when it had not fired (its `fire` will never
    // run); false when it has fired or is firing right now.
    bool cancel(const Key& key);

    TimerQueue(const TimerQueue&) = delete;
    TimerQueue& operator=(const TimerQueue&) = delete;

private:
    TimerQueue();
    void run();

    std::mutex m_mutex;
    std::condition_variable m_earlierTimer;
    // Guarded by m_mutex.
    std::map<Key, std::function<void()>> m_timers;
    std::uint64_t m_nextSequence = 0;
    // When the thread will next look at the timers unless woken: the
    // deadline it waits for, max while it waits for no timer, min while it
    // is awake (it looks again before it waits).
    Clock::time_point m_plannedWake = Clock::time_point::min();
};

} // namespace platform::concurrency::detail
