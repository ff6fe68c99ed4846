#include "platform/reactive/TaskPoolScheduler.h"

#include "platform/concurrency/ThreadPool.h"

#include <boost/asio/steady_timer.hpp>

#include <memory>

namespace platform::reactive {

TaskPoolScheduler::TaskPoolScheduler() noexcept
    : m_pool(&platform::concurrency::ThreadPool::shared())
{
}

TimePoint TaskPoolScheduler::now() const
{
    return platform::dispatch::Clock::now();
}

void TaskPoolScheduler::schedule(Job job) const
{
    m_pool->post([job = std::move(job)]() mutable { job(); });
}

void TaskPoolScheduler::scheduleAfter(TimePoint deadline, Job job) const
{
    auto timer = std::make_shared<boost::asio::steady_timer>(m_pool->executor(), deadline);
    timer->async_wait([timer, job = std::move(job)](const boost::system::error_code&) mutable { job(); });
}

} // namespace platform::reactive
