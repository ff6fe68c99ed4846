#include "platform/concurrency/detail/SerialExecutor.h"

#include "platform/concurrency/ThreadPool.h"

#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>

namespace platform::concurrency::detail {

class SerialExecutor::Strand {
public:
    explicit Strand(ThreadPool& pool)
        : strand(boost::asio::make_strand(pool.executor()))
    {
    }
    boost::asio::strand<boost::asio::thread_pool::executor_type> strand;
};

SerialExecutor::SerialExecutor(ThreadPool& pool)
    : m_strand(std::make_unique<Strand>(pool))
{
}

SerialExecutor::~SerialExecutor() = default;

void SerialExecutor::post(SerialJob& job)
{
    boost::asio::post(m_strand->strand, [&job] { job.run(); });
}

} // namespace platform::concurrency::detail
