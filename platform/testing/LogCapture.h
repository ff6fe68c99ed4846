#pragma once

// LogCapture: a log destination that keeps every line it is given, for tests
// that check what a component logged. Hand its `logger()` to the component,
// or route the module logger into it with ModuleLogCapture.
//
// Lines may arrive from any thread; every accessor may be called from any
// thread and sees the lines kept so far, in the order they arrived. It lives
// as long as a logger that writes to it, so it is made shared.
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
#include <string_view>
#include <vector>

namespace platform::testing {

class LogCapture final : public Tracewell::LoggerDestination {
public:
    struct Line {
        std::string system;
        Tracewell::LogLevel level;
        std::string message;
    };

    // Keeps the lines of `minimumLevel` and above.
    explicit LogCapture(Tracewell::LogLevel minimumLevel = Tracewell::LogLevel::verbose);

    // A logger named `system` that writes only here.
    std::shared_ptr<Tracewell::Logger> logger(std::string system = "test");

    std::string identifier() const override;
    Tracewell::LogLevel minimumLogLevel() const override;
    void log(
        const Tracewell::AnyLogger& logger, Tracewell::LogLevel level, std::string_view message) override;

    std::vector<Line> lines() const;
    // The messages of every line kept.
    std::vector<std::string> messages() const;
    // The messages of the lines of exactly `level`.
    std::vector<std::string> messages(Tracewell::LogLevel level) const;
    // The messages that contain `part`.
    std::vector<std::string> messagesContaining(std::string_view part) const;

    // How many lines of `level` say exactly `message`.
    std::size_t count(Tracewell::LogLevel level, const std::string& message) const;
    std::size_t countWhere(const std::function<bool(const Line&)>& matches) const;

    // Waits until some line kept so far, or arriving, matches; false after
    // `timeout`.
    bool waitFor(const std::function<bool(const Line&)>& matches, std::chrono::milliseconds timeout);

    // Forgets the lines kept so far.
    void clear();

private:
    std::vector<std::string> messagesWhere(const std::function<bool(const Line&)>& matches) const;

    const Tracewell::LogLevel m_minimumLevel;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Line> m_lines; // guarded by m_mutex
};

} // namespace platform::testing
