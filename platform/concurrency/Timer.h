#pragma once

// Timer: calls a function once a time has passed, unless cancelled first.
//
// For a bound on a wait that has its own way to end early, such as a reply
// that a callback delivers: the timer resolves the wait when the time is up,
// and the waiter cancels the timer when the wait ends otherwise. Unlike
// `CancellationDeadline` it cancels nothing by itself; what `fire` does is
// up to the caller.
//
// Threads: `fire` runs on the thread that serves the process's sleeps and
// deadlines, so it must be short and must not throw. Arming and cancelling
// a timer wake no thread unless it is due before every other armed one.
// A timer too long for the clock never fires.
//
// Lifetime: `cancel()`, which the destructor also runs, does not wait for a
// `fire` that is running right now: `fire` must own (or share) whatever it
// touches.
//
//     auto pending = std::make_shared<PendingReply>();
//     Timer timer(5'000'000'000, [pending] { pending->expire(); });
//     auto reply = co_await pending->wait();
//     timer.cancel();

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

namespace platform::concurrency {

class Timer {
public:
    Timer(std::uint64_t nanoseconds, std::function<void()> fire);
    ~Timer();

    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;

    // True when `fire` had not run and now never will; false when it has
    // run, is running, or the timer was cancelled before. Later calls
    // return false.
    bool cancel() noexcept;

private:
    struct Key {
        std::chrono::steady_clock::time_point deadline;
        std::uint64_t sequence;
    };
    std::optional<Key> m_key;
};

} // namespace platform::concurrency
