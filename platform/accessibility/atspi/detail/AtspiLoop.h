#pragma once

// The thread libatspi runs on. libatspi keeps process-wide state (one
// connection to the accessibility bus, one cache of remote objects) and is not
// thread-safe, so the process has one such thread with a private GLib main
// context; every libatspi call is made there and events arrive there, whether
// or not the main thread runs GLib.

#include <deque>
#include <functional>
#include <glib.h>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>

namespace platform::accessibility::detail {

class AtspiLoop {
public:
    // Started on first use, with libatspi initialised on it; it lives as long
    // as the process, because libatspi cannot be initialised twice.
    static AtspiLoop& shared();

    AtspiLoop(const AtspiLoop&) = delete;
    AtspiLoop& operator=(const AtspiLoop&) = delete;

    bool isLoopThread() const noexcept;
    // Whether libatspi reached the accessibility bus.
    bool isConnected() const noexcept { return m_connected; }

    // Runs `work` on the loop thread and returns when it finished, inline
    // when called there. Exceptions reach the caller.
    void run(const std::function<void()>& work);

    // Runs `work` on the loop thread later; returns at once.
    void post(std::function<void()> work);

    template<typename Work> auto call(Work work) -> decltype(work())
    {
        using Result = decltype(work());
        if constexpr (std::is_void_v<Result>) {
            run(work);
        } else {
            std::optional<Result> result;
            run([&] { result.emplace(work()); });
            return std::move(*result);
        }
    }

private:
    AtspiLoop();

    void enqueue(std::function<void()> work);
    void drain();

    GMainContext* m_context = nullptr;
    std::thread::id m_threadId;
    bool m_connected = false;
    // Work for the loop thread goes through our own queue and an eventfd
    // rather than GLib's invoke: GLib's locks are futexes a race detector
    // cannot see, and other threads then never call into GLib.
    int m_wake = -1;
    std::mutex m_mutex;
    // Guarded by m_mutex.
    std::deque<std::function<void()>> m_work;
};

} // namespace platform::accessibility::detail
