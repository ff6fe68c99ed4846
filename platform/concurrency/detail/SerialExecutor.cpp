/*
 * Wraps an Asio strand over a pool's executor and sends each job through the pool's `post`, so the
 * pool's destructor waits for these posts as well; jobs run one at a time.
 */
#include "platform/concurrency/detail/SerialExecutor.h"

#include "platform/concurrency/ThreadPool.h"

#include <boost/asio/strand.hpp>

namespace platform::concurrency::detail {

class SerialExecutor::Strand {
public:
    explicit Strand(ThreadPool& pool)
        : pool(pool)
        , strand(boost::asio::make_strand(pool.executor()))
    {
    }
    ThreadPool& pool;
    boost::asio::strand<boost::asio::thread_pool::executor_type> strand;
};

SerialExecutor::SerialExecutor(ThreadPool& pool)
    : m_strand(std::make_unique<Strand>(pool))
{
}

SerialExecutor::~SerialExecutor() = default;

void SerialExecutor::post(SerialJob& job)
{
    // The job is captured by reference, so it must stay alive until `run` starts.
    m_strand->pool.post(m_strand->strand, [&job] { job.run(); });
}

} // namespace platform::concurrency::detail
