#include "IPCCore/connection/client/detail/InOrderStarts.h"

#include "platform/concurrency/TaskHandle.h"

#include <utility>

namespace IPCCore::detail {

std::shared_ptr<InOrderStarts> InOrderStarts::create()
{
    return std::shared_ptr<InOrderStarts>(new InOrderStarts());
}

void InOrderStarts::start(Operation operation)
{
    {
        std::lock_guard lock(m_mutex);
        m_waiting.push_back(std::move(operation));
        if (m_isStarting)
            return;
        m_isStarting = true;
    }
    // Spawned rather than started here: the caller is a connection's event
    // thread, which a handler's first steps must not hold.
    auto starting = [self = shared_from_this()]() -> platform::concurrency::Task<void> {
        self->startWaiting();
        co_return;
    };
    platform::concurrency::spawn(std::move(starting));
}

void InOrderStarts::startWaiting()
{
    for (;;) {
        Operation next;
        {
            std::lock_guard lock(m_mutex);
            if (m_waiting.empty()) {
                m_isStarting = false;
                return;
            }
            next = std::move(m_waiting.front());
            m_waiting.pop_front();
        }
        // Returns once the operation first waits or has ended.
        platform::concurrency::spawnStartingHere(std::move(next));
    }
}

} // namespace IPCCore::detail
