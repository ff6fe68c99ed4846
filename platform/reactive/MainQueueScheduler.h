#pragma once

// MainQueueScheduler: runs jobs on a main queue (`MainQueue::async`, and
// `asyncAfter` for deadlines), in the queue's clock, so that on the manual
// queue a throttle follows virtual time. Always posts, also from the main
// thread, as the platform's main-queue scheduler does. The queue must
// outlive the streams that use the scheduler.
//
//     values.throttle(300ms, MainQueueScheduler(mainQueue), ThrottleKeep::latest)

#include "platform/dispatch/MainQueue.h"
#include "platform/reactive/Scheduler.h"

namespace platform::reactive {

class MainQueueScheduler {
public:
    explicit MainQueueScheduler(platform::dispatch::MainQueue& queue) noexcept
        : m_queue(&queue)
    {
    }

    TimePoint now() const { return m_queue->now(); }
    void schedule(Job job) const { m_queue->async(std::move(job)); }
    void scheduleAfter(TimePoint deadline, Job job) const { m_queue->asyncAfter(deadline, std::move(job)); }

private:
    platform::dispatch::MainQueue* m_queue;
};

} // namespace platform::reactive
