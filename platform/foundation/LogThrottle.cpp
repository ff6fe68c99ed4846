#include "platform/foundation/LogThrottle.h"

namespace platform::foundation {

LogThrottle::LogThrottle(Clock::duration interval)
    : m_interval(interval)
{
}

std::optional<std::size_t> LogThrottle::occurred(Clock::time_point now)
{
    if (m_lastReport && now - *m_lastReport < m_interval) {
        ++m_held;
        return std::nullopt;
    }
    // A flush that came late leaves some held: they go with this one.
    return report(now, 1);
}

std::optional<LogThrottle::Clock::time_point> LogThrottle::flushTime() const
{
    if (m_held == 0)
        return std::nullopt;
    return *m_lastReport + m_interval;
}

std::optional<std::size_t> LogThrottle::flush(Clock::time_point now)
{
    if (m_held == 0)
        return std::nullopt;
    return report(now, 0);
}

std::size_t LogThrottle::report(Clock::time_point now, std::size_t more)
{
    auto count = m_held + more;
    m_held = 0;
    m_lastReport = now;
    return count;
}

} // namespace platform::foundation
