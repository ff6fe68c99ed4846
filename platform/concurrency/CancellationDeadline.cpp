#include "platform/concurrency/CancellationDeadline.h"

#include "platform/concurrency/Timer.h"
#include "platform/concurrency/detail/TaskContext.h"

#include <mutex>
#include <optional>

namespace platform::concurrency {

// Shared with the timer's callback, which may still be running when the
// deadline is gone. The mutex orders firing against disarming: the one that
// comes second sees the first's mark.
class CancellationDeadline::State : public std::enable_shared_from_this<State> {
public:
    explicit State(detail::TaskContext& context)
        : m_context(context)
    {
    }

    void arm(std::uint64_t nanoseconds)
    {
        std::lock_guard lock(m_mutex);
        if (nanoseconds == 0) {
            m_fired = true;
            m_context.cancel();
            return;
        }
        m_timer.emplace(nanoseconds, [state = shared_from_this()] { state->fire(); });
    }

    void fire()
    {
        // Cancelled under the lock, so that a disarm waits for the handlers
        // and the task cannot end under them.
        std::lock_guard lock(m_mutex);
        if (m_disarmed)
            return;
        m_fired = true;
        m_context.cancel();
    }

    bool disarm() noexcept
    {
        std::lock_guard lock(m_mutex);
        if (m_disarmed)
            return m_fired;
        m_disarmed = true;
        // A timer that is firing right now finds the deadline disarmed.
        m_timer.reset();
        return m_fired;
    }

private:
    detail::TaskContext& m_context;
    std::mutex m_mutex;
    // Guarded by m_mutex.
    bool m_disarmed = false;
    bool m_fired = false;
    std::optional<Timer> m_timer;
};

CancellationDeadline::CancellationDeadline(std::uint64_t nanoseconds)
{
    auto* context = detail::currentContext();
    detail::check(context != nullptr, "CancellationDeadline made outside a task");
    m_state = std::make_shared<State>(*context);
    m_state->arm(nanoseconds);
}

CancellationDeadline::~CancellationDeadline()
{
    disarm();
}

bool CancellationDeadline::disarm() noexcept
{
    return m_state->disarm();
}

} // namespace platform::concurrency
