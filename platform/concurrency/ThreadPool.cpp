#include "platform/concurrency/ThreadPool.h"

#include <algorithm>
#include <thread>

namespace platform::concurrency {

ThreadPool::ThreadPool(std::size_t threadCount)
    : m_threadCount(std::max<std::size_t>(threadCount, 1))
    , m_pool(std::make_unique<boost::asio::thread_pool>(m_threadCount))
{
}

ThreadPool::~ThreadPool()
{
    // join() without stop() lets every posted handler and pending timer run
    // first; stopping would destroy suspended tasks' resumptions unrun.
    m_pool->join();
    // A poster is gone from the pool within microseconds of its work having
    // run; spinning, rather than waiting to be notified, keeps it from
    // touching the counter after the pool is destroyed.
    while (m_postsInFlight.load() != 0)
        std::this_thread::yield();
}

ThreadPool& ThreadPool::shared()
{
    // Deliberately never destroyed: tasks may still be suspended on it while
    // static destructors run at exit.
    static ThreadPool* pool = new ThreadPool();
    return *pool;
}

std::size_t ThreadPool::defaultThreadCount() { return std::max(2u, std::thread::hardware_concurrency()); }

boost::asio::thread_pool::executor_type ThreadPool::executor() noexcept { return m_pool->get_executor(); }

bool ThreadPool::isCurrentThreadInPool() const noexcept { return m_pool->get_executor().running_in_this_thread(); }

void ThreadPool::startWork() noexcept { m_pool->get_executor().on_work_started(); }

void ThreadPool::finishWork() noexcept
{
    // The last work lets the destructor's join return, while this thread may
    // still be inside the pool: counted like a post.
    m_postsInFlight.fetch_add(1);
    m_pool->get_executor().on_work_finished();
    m_postsInFlight.fetch_sub(1);
}

} // namespace platform::concurrency
