#pragma once

// WorkerPool: the image manager's processing threads (disk look-ups,
// decoding, processors). Up to `maximumThreads` threads, started as jobs
// come, run the jobs in the order they were started.
//
// Unlike a pool whose destruction waits for every job, its stop is bounded,
// since the manager may be released from one of its own jobs (a completion
// on a processing thread) or while a job blocks: `stop` drops the jobs not
// yet begun (their `cancel` runs instead, on the stopping thread), waits for
// the running ones until `deadline` but never for the stopping thread
// itself, joins the threads that have ended and leaves the others to end
// after their job. A job holds what it uses itself, so it may outlive the
// pool's owner.
//
//     WorkerPool pool(2, "image-process", startSystemThread);
//     if (auto refusal = pool.start({ [] { decode(); }, [] { reportStopped(); } }))
//         report(*refusal);
//     pool.stop(std::chrono::steady_clock::now() + std::chrono::seconds(5));
//
// Every member is safe from any thread, also from a job.

#include "ImageDownloader/detail/ThreadStart.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace ImageDownloader::detail {

class WorkerPool {
public:
    struct Job {
        std::function<void()> run;
        std::function<void()> cancel; // instead of `run`, when the pool stops first
    };

    WorkerPool(int maximumThreads, const char* threadName, StartThread startThread);
    // Stops, waiting a few seconds at most, unless stopped before.
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // Queues `job`, or says why it cannot: the pool has stopped, or it has
    // no thread and cannot start one. A refused job is dropped without a call.
    std::optional<CannotStart> start(Job job);
    void stop(std::chrono::steady_clock::time_point deadline);

private:
    struct State;
    std::shared_ptr<State> m_state;
};

} // namespace ImageDownloader::detail
