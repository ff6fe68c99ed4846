// The observers of one centre, by name, and their delivery on the centre's thread.
#pragma once

#include "platform/notifications/Notification.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace platform::notifications::detail {

struct ObserverEntry {
    std::string name;
    std::function<void(Notification const&)> block;
    // Held while the block runs, so that a removal from another thread can wait
    // for a running call to end.
    std::mutex callMutex;
    std::atomic<bool> removed = false;
};

class ObserverTable {
public:
    std::shared_ptr<ObserverEntry> add(std::string name, std::function<void(Notification const&)> block);
    void remove(std::shared_ptr<ObserverEntry> const& entry);

    // Runs the blocks of the notification's name, in the order they were added.
    // Called only on the delivery thread.
    void deliver(Notification const& notification);
    void setDeliveryThread(std::thread::id thread);

private:
    std::mutex m_mutex;
    std::unordered_map<std::string, std::vector<std::shared_ptr<ObserverEntry>>>
        m_entries; // guarded by m_mutex
    std::atomic<std::thread::id> m_deliveryThread;
};

} // namespace platform::notifications::detail
