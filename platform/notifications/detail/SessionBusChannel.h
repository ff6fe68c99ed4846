// The centre's connection to the bus and the thread that serves it.
//
// sd-bus connections are not safe to share between threads, so the connection
// is touched only by its constructor (before the thread starts), its thread
// and its destructor (after the thread ends). Posts reach the thread through a
// queue and an eventfd; received notifications leave it through `deliver`.
#pragma once

#include "platform/foundation/FileDescriptor.h"
#include "platform/notifications/Notification.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <sdbus-c++/sdbus-c++.h>

namespace platform::notifications::detail {

class SessionBusChannel {
public:
    // Connects and starts the thread. `onThreadStart` runs first on the
    // thread; `deliver` runs there for every notification received. Returns
    // null, after logging one warning, when the bus cannot be reached.
    static std::unique_ptr<SessionBusChannel> open(
        std::function<void()> onThreadStart, std::function<void(Notification const&)> deliver);

    SessionBusChannel(SessionBusChannel const&) = delete;
    SessionBusChannel& operator=(SessionBusChannel const&) = delete;
    // Sends the queued posts, then ends the thread and the connection.
    ~SessionBusChannel();

    // Sends what is queued and ends the thread, waiting for it at most
    // `patience`; a thread that has not ended by then (a block that does not
    // return) is left running, and nothing more is sent or delivered after it
    // returns from that block.
    void stop(std::chrono::milliseconds patience);

    void post(Notification notification);
    bool isConnected() const { return !m_broken.load(); }
    std::thread::id threadIdentifier() const { return m_thread.get_id(); }

private:
    SessionBusChannel(
        std::unique_ptr<sdbus::IConnection> connection, std::function<void(Notification const&)> deliver);
    void run(std::function<void()> onThreadStart);
    void sendQueued();
    void flushWrites();
    void wake();
    void received(sdbus::Message& message);

    std::unique_ptr<sdbus::IConnection> m_connection;
    std::unique_ptr<sdbus::IObject> m_object;
    sdbus::Slot m_match;
    platform::foundation::FileDescriptor m_wakeUp;
    std::function<void(Notification const&)> m_deliver;

    std::mutex m_mutex;
    std::deque<Notification> m_queue; // guarded by m_mutex
    bool m_stopping = false; // guarded by m_mutex
    bool m_finished = false; // guarded by m_mutex
    std::condition_variable m_finishedChanged;
    std::atomic<bool> m_broken = false;
    std::thread m_thread;
};

} // namespace platform::notifications::detail
