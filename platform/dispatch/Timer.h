#pragma once

// Timer: the owner of a repeating timer on the main queue.
//
// Made by `MainQueue::scheduleRepeatingTimer`. The timer fires until
// `invalidate()` is called or the owner is destroyed, like a run-loop timer
// whose owner invalidates it when it goes. Move-only; a moved-from or
// default-made timer is invalid.
//
//     m_poll = queue.scheduleRepeatingTimer(2s, [weak] { if (auto self = weak.lock()) self->look(); });
//     ...
//     m_poll.invalidate(); // or let m_poll go
//
// Thread: invalidate from the main thread to be sure no further fire runs
// (also from inside the timer's own block). Invalidated from another thread,
// a fire already running on the main thread completes, and none starts
// afterwards. The block is released on the main thread, at once when
// invalidated there outside a fire, else by the next would-be fire.

#include <memory>

namespace platform::dispatch {

namespace detail {
struct TimerState;
}

class Timer {
public:
    Timer() noexcept = default;
    explicit Timer(std::shared_ptr<detail::TimerState> state) noexcept;
    ~Timer();

    Timer(Timer&& other) noexcept = default;
    Timer& operator=(Timer&& other) noexcept;
    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;

    void invalidate() noexcept;
    bool isValid() const noexcept;

private:
    std::shared_ptr<detail::TimerState> m_state;
};

} // namespace platform::dispatch
