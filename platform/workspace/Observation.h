#pragma once

// Observation: keeps one workspace observer's handler registered while it
// lives; releasing it (or `cancel`) stops the handler, even a call already
// posted to the main queue.
//
// Handlers run on the main queue named when observing; release on the main
// thread, so that no call is running when the release returns.

#include <functional>
#include <memory>
#include <utility>

namespace platform::dispatch {
class MainQueue;
}

namespace platform::workspace {

namespace detail {

// One handler, posting each event to its queue. Held strongly by its
// observation and weakly by what reports to it.
template<class... Args> class Watch : public std::enable_shared_from_this<Watch<Args...>> {
public:
    Watch(dispatch::MainQueue& queue, std::function<void(Args...)> handler)
        : m_queue(queue)
        , m_handler(std::move(handler))
    {
    }

    // Any thread. Posts; the handler runs only if the watch still lives then.
    void post(Args... args);

private:
    dispatch::MainQueue& m_queue;
    std::function<void(Args...)> m_handler;
};

} // namespace detail

class Observation {
public:
    Observation() = default;
    explicit Observation(std::shared_ptr<void> watch)
        : m_watch(std::move(watch))
    {
    }

    void cancel() { m_watch.reset(); }
    bool isActive() const noexcept { return m_watch != nullptr; }

private:
    std::shared_ptr<void> m_watch;
};

} // namespace platform::workspace

#include "platform/dispatch/MainQueue.h"

namespace platform::workspace::detail {

template<class... Args> void Watch<Args...>::post(Args... args)
{
    m_queue.async([weak = this->weak_from_this(), ... args = std::move(args)]() mutable {
        if (auto watch = weak.lock())
            watch->m_handler(std::move(args)...);
    });
}

} // namespace platform::workspace::detail
