#include "platform/xpc/detail/Runtime.h"

#include <algorithm>

namespace platform::xpc::detail {

Runtime& Runtime::shared()
{
    static Runtime runtime;
    return runtime;
}

Runtime::Runtime()
    : m_work(boost::asio::make_work_guard(m_context))
{
    // Two threads let a connection's peer in the same process (an in-process
    // endpoint) answer while another strand is busy; more rarely help, since
    // handlers only decode and hand work on.
    auto const count = std::clamp(std::thread::hardware_concurrency(), 2u, 4u);
    m_threads.reserve(count);
    for (unsigned i = 0; i < count; ++i)
        m_threads.emplace_back([this] { m_context.run(); });
}

Runtime::~Runtime()
{
    m_work.reset();
    m_context.stop();
    for (auto& thread : m_threads) {
        if (thread.joinable())
            thread.join();
    }
}

} // namespace platform::xpc::detail
