#pragma once

// ManualMainQueue: a main queue in virtual time, run by hand, for tests.
//
// Nothing runs until the test says so: `runUntilIdle()` runs every posted
// block (and those they post) and every timer due at the current virtual
// time; `advance(by)` moves the clock forward, firing what comes due on the
// way at its own deadline, in deadline order. So throttles, retries 0.1 s
// apart, 2 s polls and one-hour holds are tested without sleeping, and the
// order of blocks and timers is the same on every run.
//
//     ManualMainQueue queue;
//     RetryAction retry(queue, 5, 100ms, action);
//     retry.start();
//     queue.runUntilIdle();          // the first attempt
//     queue.advance(100ms);          // the first retry
//
// The "main thread" is the thread that made the queue; run it from that
// thread. Blocks may be posted from any thread (they wait for the next run).
// Order, that of the real queue: in turns, each running the blocks posted
// before it, in FIFO order, then the blocks due at its start, in deadline
// and posting order; what those post runs in the next turn. Virtual time starts at an arbitrary
// fixed point and moves only in `advance`.

#include "platform/dispatch/MainQueue.h"
#include "platform/dispatch/detail/PendingWork.h"

#include <atomic>
#include <cstddef>
#include <thread>

namespace platform::dispatch {

class ManualMainQueue final : public MainQueue {
public:
    ManualMainQueue();

    TimePoint now() const override;
    bool isMainThread() const override;

    // Runs posted blocks and blocks due now until none is left; returns how
    // many ran.
    std::size_t runUntilIdle();
    // Moves virtual time forward by `duration`, running everything that
    // comes due meanwhile, each at its deadline; then runs until idle. A
    // negative duration counts as zero.
    std::size_t advance(Duration duration);
    // True when blocks are posted or any deadline is pending.
    bool hasWork() const;

protected:
    void enqueue(Job job) override;
    void enqueueAt(TimePoint deadline, Job job) override;

private:
    detail::PendingWork m_work;
    std::atomic<Clock::rep> m_now;
    const std::thread::id m_mainThread;
};

} // namespace platform::dispatch
