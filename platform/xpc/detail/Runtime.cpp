#include "platform/xpc/detail/Runtime.h"

#include <cstdlib>

namespace platform::xpc::detail {

namespace {
    // Handlers only decode and hand work on, so two loops keep a busy
    // connection from delaying every other one without spending threads.
    constexpr std::size_t kLoopCount = 2;
}

Runtime& Runtime::shared()
{
    static Runtime* runtime = [] {
        auto* created = new Runtime();
        std::atexit([] { Runtime::shared().stop(); });
        return created;
    }();
    return *runtime;
}

Runtime::Runtime()
{
    for (std::size_t i = 0; i < kLoopCount; ++i) {
        auto loop = std::make_unique<Loop>();
        loop->thread = std::thread([context = &loop->context] { context->run(); });
        m_loops.push_back(std::move(loop));
    }
}

void Runtime::stop()
{
    for (auto& loop : m_loops) {
        loop->work.reset();
        loop->context.stop();
    }
    for (auto& loop : m_loops) {
        // A handler that ends the process runs this on its own loop's thread,
        // which cannot wait for itself.
        if (loop->thread.get_id() == std::this_thread::get_id())
            loop->thread.detach();
        else if (loop->thread.joinable())
            loop->thread.join();
    }
}

boost::asio::io_context& Runtime::nextContext()
{
    return m_loops[m_next.fetch_add(1, std::memory_order_relaxed) % m_loops.size()]->context;
}

} // namespace platform::xpc::detail
