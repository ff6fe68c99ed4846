#pragma once

// ThreadPool: the threads that tasks run on.
//
// Every task (`Task`, `spawn`) runs on one pool; each resumption after a
// suspension is posted to that pool, so a task never continues on a thread
// that happened to complete the thing it waited for (a socket reply, a timer,
// another task). The process has one shared pool, `ThreadPool::shared()`,
// created on first use with one thread per core (at least two) and never torn
// down; tests make pools of their own and pass them to `spawn`/`runBlocking`.
//
// A pool is an identity object: neither copied nor moved. Destroying a pool
// waits for all the work posted to it, including pending timers, then joins
// its threads; destroy a pool only after the tasks on it have finished.
//
//     ThreadPool pool(2);
//     int answer = runBlocking(pool, []() -> Task<int> { co_return 42; });

#include <boost/asio/thread_pool.hpp>

#include <cstddef>
#include <functional>
#include <memory>

namespace platform::concurrency {

class ThreadPool {
public:
    explicit ThreadPool(std::size_t threadCount = defaultThreadCount());
    ~ThreadPool();

    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    // The process-wide pool. Lives until the process ends.
    static ThreadPool& shared();
    // One thread per hardware thread, at least two.
    static std::size_t defaultThreadCount();

    std::size_t threadCount() const noexcept { return m_threadCount; }
    // The underlying executor, for Asio objects (timers, sockets, strands)
    // that should complete on this pool.
    boost::asio::thread_pool::executor_type executor() noexcept;
    bool isCurrentThreadInPool() const noexcept;

    // Runs `work` on one of the pool's threads, never inline.
    void post(std::function<void()> work);

private:
    std::size_t m_threadCount;
    std::unique_ptr<boost::asio::thread_pool> m_pool;
};

} // namespace platform::concurrency
