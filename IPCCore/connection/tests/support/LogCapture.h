#pragma once

// LogCapture: a log destination that keeps every line, for tests that check
// what a component logged.
//
//     auto capture = std::make_shared<LogCapture>();
//     auto logger = capture->logger("test");
//     ...
//     EXPECT_EQ(capture->count(Tracewell::LogLevel::valuableInfo, "new client connected."), 1);

#include "logging/Logger.h"
#include "logging/LoggerDestination.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace IPCCore::testing {

class LogCapture final : public Tracewell::LoggerDestination {
public:
    struct Line {
        std::string system;
        Tracewell::LogLevel level;
        std::string message;
    };

    // Keeps the lines of `minimumLevel` and above.
    explicit LogCapture(Tracewell::LogLevel minimumLevel = Tracewell::LogLevel::verbose)
        : m_minimumLevel(minimumLevel)
    {
    }

    // A logger named `system` that writes only here.
    std::shared_ptr<Tracewell::Logger> logger(std::string system = "test")
    {
        return Tracewell::Logger::create(std::move(system), { shared_from_this() });
    }

    std::string identifier() const override { return "ipccore-tests.capture"; }
    Tracewell::LogLevel minimumLogLevel() const override { return m_minimumLevel; }
    void log(const Tracewell::AnyLogger& logger, Tracewell::LogLevel level, std::string_view message) override
    {
        std::lock_guard lock(m_mutex);
        m_lines.push_back({ logger.system(), level, std::string(message) });
        m_changed.notify_all();
    }

    std::vector<Line> lines() const
    {
        std::lock_guard lock(m_mutex);
        return m_lines;
    }

    std::size_t count(Tracewell::LogLevel level, const std::string& message) const
    {
        return countWhere([&](const Line& line) { return line.level == level && line.message == message; });
    }

    std::size_t countWhere(const std::function<bool(const Line&)>& matches) const
    {
        std::lock_guard lock(m_mutex);
        std::size_t count = 0;
        for (const auto& line : m_lines)
            count += matches(line) ? 1 : 0;
        return count;
    }

    // Waits until some line matches; false after `timeout`.
    bool waitFor(const std::function<bool(const Line&)>& matches, std::chrono::milliseconds timeout)
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, timeout, [&] {
            for (const auto& line : m_lines) {
                if (matches(line))
                    return true;
            }
            return false;
        });
    }

    void clear()
    {
        std::lock_guard lock(m_mutex);
        m_lines.clear();
    }

private:
    const Tracewell::LogLevel m_minimumLevel;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Line> m_lines; // guarded by m_mutex
};

} // namespace IPCCore::testing
