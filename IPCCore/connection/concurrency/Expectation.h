#pragma once

// Expectation: an awaitable flag, with an optional time-out.
//
// The IPC client keeps one per connection: fulfilled after a successful
// handshake, unfulfilled while connecting or after the connection is lost.
// Requests wait on it before sending.
//
// It is an actor: `setFulfilled` and the start and end of every wait run one
// at a time on its own serial executor; the waiting itself happens off the
// actor, so a fulfilment can run while waits are pending. Each waiter that
// finds the flag unset gets a sleeper task, kept in a list until its wait
// ends; `setFulfilled(true)` cancels every sleeper, which ends their waits.
// A wait that finds the flag already set returns at once without the hop to
// the actor and back: it reads a copy of the flag that the actor's bodies
// keep beside the real one.
//
// Cancellation: cancelling a waiting task ends its wait normally, as if the
// flag had been set; it is not reported as an error.
//
// Must outlive the waits awaited on it; it is neither copied nor moved.
//
//     co_await connected.wait(60.0, std::make_exception_ptr(IPCError::connectionTimedOut(60.0)));
//     co_await connected.setFulfilled(true); // releases every waiter

#include "platform/concurrency/Actor.h"
#include "platform/concurrency/Task.h"
#include "platform/concurrency/TaskHandle.h"

#include <atomic>
#include <concepts>
#include <cstddef>
#include <exception>
#include <functional>
#include <vector>

namespace IPCCore {

class Expectation {
public:
    Expectation();
    Expectation(const Expectation&) = delete;
    Expectation& operator=(const Expectation&) = delete;

    platform::concurrency::Task<bool> isFulFilled();
    // The flag as the last change left it, read without the actor: what a
    // wait checks first. A caller that finds it set can skip the wait and
    // its time-out error altogether.
    bool isFulfilledNow() const noexcept { return m_isFulFilled.load(); }

    // Stores the flag. When true, cancels every pending sleeper, in the order
    // the waits began, and empties the list; false leaves waiters alone.
    platform::concurrency::Task<void> setFulfilled(bool fulfilled);

    // Stores what `isFulfilled` answers when the change runs on the actor,
    // as `setFulfilled` does with it. For an owner whose state changes under
    // a lock of its own: calling this after every change makes the flag end
    // at the latest state, whatever order concurrent calls reach the actor
    // in. `isFulfilled` must not suspend or call back into the expectation.
    platform::concurrency::Task<void> updateFulfilled(std::function<bool()> isFulfilled);

    // Returns at once when the flag is set; else when it is set within
    // `timeout` seconds or the waiting task is cancelled. Throws
    // `timeoutError` when the time-out passes first, and at once (unless the
    // flag is set) for a negative or NaN time-out. An infinite time-out, or
    // one too large for a 64-bit count of nanoseconds, never runs out.
    platform::concurrency::Task<void> wait(double timeout, std::exception_ptr timeoutError);
    template<std::derived_from<std::exception> E>
    platform::concurrency::Task<void> wait(double timeout, E timeoutError)
    {
        return wait(timeout, std::make_exception_ptr(std::move(timeoutError)));
    }

    // Returns once the flag is set or the waiting task is cancelled. Never
    // throws.
    platform::concurrency::Task<void> wait();

    // How many waits are pending, for diagnostics.
    platform::concurrency::Task<std::size_t> pendingWaitCount();

private:
    struct State {
        bool isFulFilled = false;
        // One sleeper per pending wait, in the order the waits began.
        std::vector<platform::concurrency::TaskHandle<void>> expectationHandlers;
    };

    platform::concurrency::Task<void> waitOnSleeper(platform::concurrency::Task<void> sleep, bool throwsTimeout);

    platform::concurrency::Actor<State> m_state;
    // Written only by the actor's bodies, beside State::isFulFilled.
    std::atomic<bool> m_isFulFilled { false };
};

} // namespace IPCCore
