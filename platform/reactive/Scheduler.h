#pragma once

// Scheduler: where and when an operator runs its deliveries (`throttle`,
// `receiveOn`). A scheduler is a small copyable value with a clock and two
// ways to run a job: as soon as it can, or once a deadline has passed.
//
// The schedulers here: `ImmediateScheduler` (inline, on the calling thread),
// `MainQueueScheduler` (the main queue, real or manual), `TaskPoolScheduler`
// (the task runtime's thread pool). Operators keep the order of what they
// schedule themselves, whatever the scheduler's own ordering.

#include "platform/dispatch/Job.h"
#include "platform/dispatch/MainQueue.h"

#include <concepts>

namespace platform::reactive {

using platform::dispatch::Job;
using platform::dispatch::TimePoint;

template<class S>
concept Scheduler = std::copy_constructible<S> && requires(const S& scheduler, Job job, TimePoint deadline) {
    { scheduler.now() } -> std::same_as<TimePoint>;
    scheduler.schedule(std::move(job));
    scheduler.scheduleAfter(deadline, std::move(job));
};

} // namespace platform::reactive
