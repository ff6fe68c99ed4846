#pragma once

// The work a main queue holds: posted blocks in FIFO order and blocks due at
// deadlines, ordered by deadline and then by posting order. Both queues keep
// their storage between turns, so a post allocates nothing beyond its job.
//
// Private machinery of the main-queue backends.

#include "platform/dispatch/Job.h"
#include "platform/dispatch/MainQueue.h"

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

namespace platform::dispatch::detail {

class PendingWork {
public:
    PendingWork() = default;
    // Destroys what is left without running it; a block's destructor may
    // post again, and what it posts is destroyed too.
    ~PendingWork();
    PendingWork(const PendingWork&) = delete;
    PendingWork& operator=(const PendingWork&) = delete;

    // Both return true when the backend must wake its loop: the first post
    // since the loop last took the posts, or a deadline earlier than every
    // other.
    bool post(Job job);
    bool postAt(TimePoint deadline, Job job);

    std::optional<TimePoint> nextDeadline() const;
    // One turn of a loop, under one lock: the posted blocks, then the blocks
    // due at `now` in deadline order; returns the deadline after those.
    std::optional<TimePoint> takeTurn(TimePoint now, std::vector<Job>& posts, std::vector<Job>& due);
    // Runs what `takeTurn` took, the posted blocks first, and empties both
    // vectors (they keep their storage); returns how many blocks ran.
    static std::size_t run(std::vector<Job>& posts, std::vector<Job>& due);
    bool hasPosts() const;

private:
    struct Timed {
        TimePoint deadline;
        std::uint64_t sequence;
        mutable Job job;
    };
    // For a min-heap under std::push_heap.
    static bool later(const Timed& a, const Timed& b) noexcept;

    mutable std::mutex m_mutex;
    // Guarded by m_mutex.
    std::vector<Job> m_posts;
    std::vector<Timed> m_timed;
    std::uint64_t m_nextSequence = 0;
    bool m_wakeRequested = false;
};

} // namespace platform::dispatch::detail
