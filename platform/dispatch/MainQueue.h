#pragma once

// MainQueue: the serial queue of the program's main thread.
//
// Everything the application does on the main thread comes through here:
// blocks posted from other threads (search outcomes, image loads), blocks
// posted to run later (retries, panel updates), and repeating timers (polls).
// Program logic takes a `MainQueue&` and never names a backend: the program
// runs on `QtMainQueue` (the Qt event loop of the main thread), tests on
// `ManualMainQueue` (virtual time, run by hand).
//
//     void retryLater(MainQueue& queue, std::weak_ptr<RetryAction> weak)
//     {
//         queue.asyncAfter(queue.now() + 100ms, [weak] {
//             if (auto action = weak.lock()) action->attempt();
//         });
//     }
//
// Reproduced from the platform's main dispatch queue and main run loop:
// - `async` is strict FIFO: blocks run one at a time on the main thread, in
//   the order their posts returned, whatever thread posted them;
// - `asyncAfter` runs a block on the main thread no earlier than its
//   deadline; blocks with equal deadlines run in posting order; a block that
//   has come due runs after the blocks already posted with `async`;
// - a repeating timer fires every interval on the main thread, skipping
//   fires it missed, until invalidated (see Timer.h);
// - `runOrAsync` runs at once when the caller is on the main thread, and
//   posts otherwise.
// Not reproduced: quality-of-service classes, cancellable work items, timer
// tolerance, run-loop modes. A block that throws is a bug: the exception is
// not caught by the queue.
//
// Every member is safe from any thread. The queue must outlive every block
// posted to it; blocks still queued when it is destroyed are destroyed
// without running.

#include "platform/dispatch/Job.h"
#include "platform/dispatch/Timer.h"

#include <chrono>
#include <functional>
#include <utility>

namespace platform::dispatch {

using Clock = std::chrono::steady_clock;
using TimePoint = Clock::time_point;
using Duration = std::chrono::nanoseconds;

// `from + duration`, saturated at the ends of the clock's range.
TimePoint deadlineAfter(TimePoint from, Duration duration) noexcept;

class MainQueue {
public:
    virtual ~MainQueue() = default;

    MainQueue(const MainQueue&) = delete;
    MainQueue& operator=(const MainQueue&) = delete;

    // The queue's clock: the steady clock for the real queue, virtual time for
    // the manual one. Deadlines are in this clock.
    virtual TimePoint now() const = 0;
    virtual bool isMainThread() const = 0;

    // Runs `block` on the main thread after every block posted before it.
    template<class F>
    void async(F&& block)
    {
        enqueue(Job(std::forward<F>(block)));
    }

    // Runs `block` on the main thread once `deadline` has passed.
    template<class F>
    void asyncAfter(TimePoint deadline, F&& block)
    {
        enqueueAt(deadline, Job(std::forward<F>(block)));
    }

    // Runs `block` now when called on the main thread, else posts it.
    template<class F>
    void runOrAsync(F&& block)
    {
        if (isMainThread())
            std::forward<F>(block)();
        else
            async(std::forward<F>(block));
    }

    // Calls `block` on the main thread every `interval`, the first time one
    // interval from now, until the returned timer is invalidated or
    // destroyed. A fire that comes late is not repeated: the next one keeps
    // the original rhythm. A zero or negative interval counts as 1 ms.
    [[nodiscard]] Timer scheduleRepeatingTimer(Duration interval, std::function<void()> block);

protected:
    MainQueue() = default;

    virtual void enqueue(Job job) = 0;
    virtual void enqueueAt(TimePoint deadline, Job job) = 0;
};

} // namespace platform::dispatch
