#pragma once

// TaskPoolScheduler: runs jobs on a thread pool of the task runtime (the
// shared one unless told otherwise), for streams fed from IPC handler tasks
// that should be handled off the thread that received them. Jobs may run on
// any pool thread and at the same time; operators order their own jobs.
// Deadlines use a steady-clock Asio timer on the pool: the pool waits for a
// pending one when it is destroyed.

#include "platform/reactive/Scheduler.h"

namespace platform::concurrency {
class ThreadPool;
}

namespace platform::reactive {

class TaskPoolScheduler {
public:
    TaskPoolScheduler() noexcept;
    explicit TaskPoolScheduler(platform::concurrency::ThreadPool& pool) noexcept
        : m_pool(&pool)
    {
    }

    TimePoint now() const;
    void schedule(Job job) const;
    void scheduleAfter(TimePoint deadline, Job job) const;

private:
    platform::concurrency::ThreadPool* m_pool;
};

} // namespace platform::reactive
