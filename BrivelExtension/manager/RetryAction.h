#pragma once

// RetryAction: runs a throwing action on a queue and repeats it after
// failures, a fixed number of times at a fixed interval.
//
// The manager builds the search-field observer through one: a first attempt
// and up to five repetitions, 0.1 s apart, on the main queue, because the
// host's accessibility tree is often not ready the moment it activates.
//
//     auto retry = RetryAction::create(5, 100ms, queue, [weak] { ... may throw ... });
//     retry->start();       // the first attempt runs on a later turn of the queue
//     retry.reset();        // drops every attempt still to come
//
// Every scheduled attempt holds the action weakly: releasing the last
// reference ends the retries. Errors of the action are its own business: the
// last one is dropped unlogged (the action logs what it wants logged).
// Made, started and released on the queue's thread; the queue must outlive
// the scheduled attempts.

#include "platform/dispatch/MainQueue.h"

#include <functional>
#include <memory>

namespace BrivelExtension {

class RetryAction : public std::enable_shared_from_this<RetryAction> {
public:
    using Action = std::function<void()>;

    // `maxAttempts`: repetitions allowed after the first attempt.
    static std::shared_ptr<RetryAction> create(int maxAttempts, platform::dispatch::Duration retryInterval,
        platform::dispatch::MainQueue& queue, Action action);

    RetryAction(const RetryAction&) = delete;
    RetryAction& operator=(const RetryAction&) = delete;

    // Posts the first attempt to the queue; returns at once.
    void start();
    // Runs the action once; after a failure schedules the next attempt
    // `retryInterval` from now while repetitions are left.
    void attempt();

    int maxAttempts() const { return m_maxAttempts; }
    platform::dispatch::Duration retryInterval() const { return m_retryInterval; }
    // Repetitions made so far.
    int attemptsCounter() const { return m_attemptsCounter; }

private:
    RetryAction(int maxAttempts, platform::dispatch::Duration retryInterval, platform::dispatch::MainQueue& queue,
        Action action);

    const int m_maxAttempts;
    const platform::dispatch::Duration m_retryInterval;
    platform::dispatch::MainQueue& m_queue;
    const Action m_action;
    int m_attemptsCounter = 0;
};

} // namespace BrivelExtension
