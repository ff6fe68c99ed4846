#pragma once

// EventSubscriberStorage: which clients subscribed to which event names, and
// how many times.
//
// For every event name it keeps each subscribed client's feedback proxy,
// weakly, with a count of its subscriptions (at least 1). An entry whose
// proxy has been released no longer counts and is pruned on the next read.
// A name, once subscribed to, keeps its (possibly empty) table.
//
// Every operation takes the storage's lock for one short step and never
// calls out under it, so it is safe from any thread and task.

#include "IPCCore/connection/XPCClientInputInterface.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace IPCCore::detail {

class EventSubscriberStorage {
public:
    using Proxy = std::shared_ptr<XPCClientInputInterface>;

    // None when the name has never had a subscriber; otherwise its live
    // subscribers, each once, in no fixed order.
    std::optional<std::vector<Proxy>> subscribers(const std::string& eventName);

    // One more subscription of `proxy` to `eventName`.
    void addSubscriber(const Proxy& proxy, const std::string& eventName);
    // One subscription less; the entry goes when its count would reach 0.
    // Removing a subscription that does not exist does nothing.
    void removeSubscriber(const Proxy& proxy, const std::string& eventName);
    // Every subscription of `proxy`, to any name.
    void removeSubscriberEverywhere(const Proxy& proxy);

private:
    using Counts = std::map<std::weak_ptr<XPCClientInputInterface>, std::int64_t, std::owner_less<>>;

    std::mutex m_mutex;
    std::map<std::string, Counts> m_subscriberInterfacesForEventName; // guarded by m_mutex
};

} // namespace IPCCore::detail
