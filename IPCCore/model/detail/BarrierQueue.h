#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <type_traits>

namespace IPCCore::detail {

// A non-owning reference to a callable, valid for one call made while the
// referenced callable is alive.
class FunctionRef {
public:
    template<typename Callable>
        requires(!std::is_same_v<std::remove_cvref_t<Callable>, FunctionRef>)
    FunctionRef(Callable& callable)
        : m_object(&callable)
        , m_call([](void* object) { (*static_cast<Callable*>(object))(); })
    {
    }

    void operator()() const { m_call(m_object); }

private:
    void* m_object;
    void (*m_call)(void*);
};

// The machinery of ThreadSafe: a concurrent queue with barrier blocks,
// reduced to what ThreadSafe needs.
//
// - Barrier blocks run one at a time, in submission order, never beside a
//   shared body. They are run by whoever gets to them first: a reader that
//   would otherwise wait for them, or the process-wide background thread.
// - Shared bodies run on the calling thread, beside each other, after every
//   barrier submitted before them.
// - A body that this thread reaches while already inside a body of the same
//   queue runs at once: the access it needs is already held, and waiting
//   would wait for itself.
class BarrierQueue {
public:
    BarrierQueue() = default;
    BarrierQueue(const BarrierQueue&) = delete;
    BarrierQueue& operator=(const BarrierQueue&) = delete;

    // Queues `block` as a barrier and returns at once. `keepAlive` owns
    // whatever the queue lives in; it is held until the block has run.
    void submitBarrier(std::function<void()> block, std::shared_ptr<void> keepAlive);

    // Runs `body` on this thread with shared access; returns when it has run.
    void runShared(FunctionRef body);

    // Runs `body` on this thread with exclusive access, after every barrier
    // submitted before; returns when it has run. From inside a shared body of
    // the same queue this cannot be granted and aborts.
    void runExclusive(FunctionRef body);

private:
    struct Barrier {
        std::function<void()> block;
        std::shared_ptr<void> keepAlive;
    };

    void runPendingLocked(std::unique_lock<std::mutex>& lock);
    void scheduleDrainLocked();
    void drainInBackground();

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<Barrier> m_pending; // guarded by m_mutex
    std::size_t m_readers = 0; // guarded by m_mutex
    bool m_writing = false; // guarded by m_mutex
    bool m_drainScheduled = false; // guarded by m_mutex
};

} // namespace IPCCore::detail
