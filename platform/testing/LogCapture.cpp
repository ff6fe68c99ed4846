/*
 * Collects log lines into a vector guarded by one mutex: `log` appends each line it is given and
 * wakes any `waitFor`, and every reader copies or scans that vector under the same mutex, so
 * readers see lines in arrival order. The filtered accessors all go through `messagesWhere` or
 * `countWhere` with a predicate.
 */
#include "platform/testing/LogCapture.h"

#include <algorithm>

namespace platform::testing {

LogCapture::LogCapture(Tracewell::LogLevel minimumLevel)
    : m_minimumLevel(minimumLevel)
{
}

std::shared_ptr<Tracewell::Logger> LogCapture::logger(std::string system)
{
    // `shared_from_this` needs this capture to be owned by a `std::shared_ptr` already, as when
    // made with `std::make_shared`.
    return Tracewell::Logger::create(std::move(system), { shared_from_this() });
}

std::string LogCapture::identifier() const
{
    return "platform-testing.log-capture";
}

Tracewell::LogLevel LogCapture::minimumLogLevel() const
{
    return m_minimumLevel;
}

void LogCapture::log(const Tracewell::AnyLogger& logger, Tracewell::LogLevel level, std::string_view message)
{
    // Takes no account of `m_minimumLevel` here; whatever line reaches `log` is kept.
    std::lock_guard lock(m_mutex);
    m_lines.push_back({ logger.system(), level, std::string(message) });
    // All waiters are woken, not one, since several `waitFor` calls may be waiting with different
    // predicates.
    m_changed.notify_all();
}

std::vector<LogCapture::Line> LogCapture::lines() const
{
    std::lock_guard lock(m_mutex);
    return m_lines;
}

std::vector<std::string> LogCapture::messages() const
{
    return messagesWhere([](const Line&) { return true; });
}

std::vector<std::string> LogCapture::messages(Tracewell::LogLevel level) const
{
    return messagesWhere([&](const Line& line) { return line.level == level; });
}

std::vector<std::string> LogCapture::messagesContaining(std::string_view part) const
{
    return messagesWhere([&](const Line& line) { return line.message.find(part) != std::string::npos; });
}

std::size_t LogCapture::count(Tracewell::LogLevel level, const std::string& message) const
{
    return countWhere([&](const Line& line) { return line.level == level && line.message == message; });
}

std::size_t LogCapture::countWhere(const std::function<bool(const Line&)>& matches) const
{
    std::lock_guard lock(m_mutex);
    return static_cast<std::size_t>(std::count_if(m_lines.begin(), m_lines.end(), matches));
}

bool LogCapture::waitFor(const std::function<bool(const Line&)>& matches, std::chrono::milliseconds timeout)
{
    std::unique_lock lock(m_mutex);
    // The predicate is checked before any waiting, so a line kept earlier satisfies it at once; at
    // the timeout the result is the predicate's last value.
    return m_changed.wait_for(
        lock, timeout, [&] { return std::any_of(m_lines.begin(), m_lines.end(), matches); });
}

void LogCapture::clear()
{
    std::lock_guard lock(m_mutex);
    m_lines.clear();
}

// `matches` runs with the mutex held, so it must not call back into this capture.
std::vector<std::string> LogCapture::messagesWhere(const std::function<bool(const Line&)>& matches) const
{
    std::lock_guard lock(m_mutex);
    std::vector<std::string> found;
    for (const auto& line : m_lines) {
        if (matches(line))
            found.push_back(line.message);
    }
    return found;
}

} // namespace platform::testing
