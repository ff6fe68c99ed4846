#pragma once

// InOrderStarts: starts tasks one after another in the order they are given,
// each once the one before it has run up to its first wait (or to its end);
// from there on they run side by side.
//
// A client hands it the handling of each incoming event, in the order its
// connection delivered them: the handlers of a connection's events begin in
// that order, so a handler that acts at once (a mirror applying an update)
// sees the events in the order the server sent them, while a handler that
// waits (for a request whose answer needs a later event, say) holds up no
// later event.
//
// The tasks run on the shared pool, in a task that `start` begins when none
// is running; a task's first steps run there, on that one task's thread, so
// they must be short.
//
// Threads: `start` from any thread. Shared: the running task holds it.
//
//     auto starts = InOrderStarts::create();
//     starts->start([payload]() -> Task<void> { co_await handle(payload); });

#include "platform/concurrency/Task.h"

#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace IPCCore::detail {

class InOrderStarts : public std::enable_shared_from_this<InOrderStarts> {
public:
    using Operation = std::function<platform::concurrency::Task<void>()>;

    static std::shared_ptr<InOrderStarts> create();

    InOrderStarts(const InOrderStarts&) = delete;
    InOrderStarts& operator=(const InOrderStarts&) = delete;

    // Starts `operation()` after every operation given before it has started.
    // Its outcome is its own: the operation handles its failures.
    void start(Operation operation);

private:
    InOrderStarts() = default;
    void startWaiting();

    std::mutex m_mutex;
    std::deque<Operation> m_waiting; // guarded by m_mutex
    bool m_isStarting = false; // guarded by m_mutex
};

} // namespace IPCCore::detail
