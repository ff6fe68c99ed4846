#pragma once

// CancellationDeadline: cancels the current task once a time has passed.
//
// Made inside a task, it arms a timer on the thread that serves sleeps; if
// the time passes before `disarm()`, the task is cancelled from that thread
// (its cancellation handlers run there). A zero duration cancels the task at
// once, in the constructor; one too long for the clock never fires.
//
// `disarm()`, which the destructor also runs, stops the timer and tells
// whether it fired. Once it has returned, the timer is not cancelling the
// task and never will, so the task may end.
//
// This gives an operation a time-out without a second task sleeping beside
// it: arming and disarming a timer that does not fire wakes no thread.
//
//     CancellationDeadline deadline(5'000'000'000);
//     auto reply = co_await send(request); // cancelled after 5 s
//     if (deadline.disarm())
//         throw TimedOut();

#include <cstdint>
#include <memory>

namespace platform::concurrency {

class CancellationDeadline {
public:
    explicit CancellationDeadline(std::uint64_t nanoseconds);
    ~CancellationDeadline();

    CancellationDeadline(const CancellationDeadline&) = delete;
    CancellationDeadline& operator=(const CancellationDeadline&) = delete;

    // True when the time passed first and the task was cancelled for it.
    // Later calls give the same answer.
    bool disarm() noexcept;

private:
    class State;
    std::shared_ptr<State> m_state;
};

} // namespace platform::concurrency
