#pragma once

// Follows the X11 root window's _NET_ACTIVE_WINDOW property, which window
// managers set to the window in front, and reports the process identifier
// (_NET_WM_PID) of each newly active window from a thread of its own.

#include <functional>
#include <memory>
#include <string>
#include <sys/types.h>
#include <thread>

namespace platform::workspace::detail {

class ActiveWindowWatch {
public:
    // Connects to `display` (empty: $DISPLAY); null when there is no X
    // server to ask. `report` is called from the watch's thread.
    static std::unique_ptr<ActiveWindowWatch> start(
        const std::string& display, std::function<void(pid_t)> report);
    ~ActiveWindowWatch();

    ActiveWindowWatch(const ActiveWindowWatch&) = delete;
    ActiveWindowWatch& operator=(const ActiveWindowWatch&) = delete;

    bool isWatchThread() const { return std::this_thread::get_id() == m_thread.get_id(); }

private:
    struct Connection;
    ActiveWindowWatch(std::unique_ptr<Connection> connection, std::function<void(pid_t)> report);
    void run();

    std::unique_ptr<Connection> m_connection;
    std::function<void(pid_t)> m_report;
    int m_wake = -1;
    std::thread m_thread;
};

} // namespace platform::workspace::detail
