#pragma once

// ThreadMainQueue: a main queue on a thread of its own, for a library that
// may be used by a host with no Qt application, so with no main loop that
// it could post to. The queue's thread is its "main thread": blocks,
// deadlines and repeating timers run there, one at a time.
//
//     platform::dispatch::ThreadMainQueue queue;
//     queue.async([] { deliver(); }); // runs on the queue's thread
//
// The guarantees are those stated in MainQueue.h, with the queue's own
// thread for the main thread. Destruction ends the thread after the block
// it runs (if any); blocks still queued are destroyed without running. It
// must not be destroyed by one of its own blocks.
//
// The system may have no thread to give: construction then throws what
// starting the thread threw (std::system_error from std::thread). A caller
// that names its threads, or tests that failure, passes how to start it.

#include "platform/dispatch/MainQueue.h"
#include "platform/dispatch/detail/PendingWork.h"

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace platform::dispatch {

class ThreadMainQueue final : public MainQueue {
public:
    // Starts a thread that runs `body`, or throws.
    using StartThread = std::function<std::thread(std::function<void()> body)>;

    ThreadMainQueue();
    explicit ThreadMainQueue(const StartThread& startThread);
    ~ThreadMainQueue() override;

    TimePoint now() const override;
    bool isMainThread() const override;

protected:
    void enqueue(Job job) override;
    void enqueueAt(TimePoint deadline, Job job) override;

private:
    void wake();
    void run();

    detail::PendingWork m_work;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_woken = false; // guarded by m_mutex
    bool m_stopping = false; // guarded by m_mutex
    // Last: starts once everything above exists.
    std::thread m_thread;
};

} // namespace platform::dispatch
