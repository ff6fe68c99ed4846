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

#include <boost/asio/defer.hpp>
#include <boost/asio/thread_pool.hpp>

#include <atomic>
#include <cstddef>
#include <memory>
#include <utility>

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

    // Runs `handler` on one of the pool's threads, never inline, through
    // `executor`: the pool's own or a strand over it. Posted from one of the
    // pool's threads, it is a continuation (`defer`): it runs once the current
    // handler has returned, next on the same thread unless another one is
    // idle and takes it, so a chain of resumptions does not wake a thread per
    // link; from any other thread `defer` is a plain post. Every post to a
    // pool goes through here: a post made from outside the pool may still be
    // touching the pool's internals after the work it posted has run, so the
    // destructor waits for posts in flight as well as for the work.
    template<class Executor, class Handler>
    void post(const Executor& executor, Handler&& handler)
    {
        m_postsInFlight.fetch_add(1);
        boost::asio::defer(executor, std::forward<Handler>(handler));
        m_postsInFlight.fetch_sub(1);
    }
    template<class Handler>
    void post(Handler&& handler)
    {
        post(executor(), std::forward<Handler>(handler));
    }

    // Work the pool does not hold as a posted handler, such as a sleeping
    // task's timer: the destructor waits for it as for posted work. Each
    // `startWork` is matched by one `finishWork`, from any thread, once the
    // work has posted what it leads to.
    void startWork() noexcept;
    void finishWork() noexcept;

private:
    std::size_t m_threadCount;
    std::unique_ptr<boost::asio::thread_pool> m_pool;
    std::atomic<int> m_postsInFlight { 0 };
};

} // namespace platform::concurrency
