#pragma once

// ImmediateScheduler: runs every job at once, on the calling thread, deadline
// or not (as the platform's immediate scheduler does). For tests and for
// streams that should stay synchronous.

#include "platform/reactive/Scheduler.h"

namespace platform::reactive {

struct ImmediateScheduler {
    TimePoint now() const { return platform::dispatch::Clock::now(); }
    void schedule(Job job) const { job(); }
    void scheduleAfter(TimePoint, Job job) const { job(); }
};

} // namespace platform::reactive
