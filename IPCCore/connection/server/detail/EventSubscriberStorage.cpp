/*
 * Keeps, per event name, a weak-keyed count of each proxy's subscriptions, each operation under
 * the one mutex; reads prune proxies that have since been released.
 */
#include "IPCCore/connection/server/detail/EventSubscriberStorage.h"

#include <iterator>

namespace IPCCore::detail {

std::optional<std::vector<EventSubscriberStorage::Proxy>> EventSubscriberStorage::subscribers(
    const std::string& eventName)
{
    std::lock_guard lock(m_mutex);
    auto table = m_subscriberInterfacesForEventName.find(eventName);
    if (table == m_subscriberInterfacesForEventName.end())
        return std::nullopt;
    std::vector<Proxy> live;
    for (auto entry = table->second.begin(); entry != table->second.end();) {
        // A proxy that no longer locks cannot come back, so its entry is erased here rather than
        // skipped.
        if (auto proxy = entry->first.lock()) {
            live.push_back(std::move(proxy));
            ++entry;
        } else {
            entry = table->second.erase(entry);
        }
    }
    return live;
}

void EventSubscriberStorage::addSubscriber(const Proxy& proxy, const std::string& eventName)
{
    std::lock_guard lock(m_mutex);
    // operator[] creates a missing name's table and a count of 0, so a first subscription ends at
    // 1.
    ++m_subscriberInterfacesForEventName[eventName][proxy];
}

void EventSubscriberStorage::removeSubscriber(const Proxy& proxy, const std::string& eventName)
{
    std::lock_guard lock(m_mutex);
    auto table = m_subscriberInterfacesForEventName.find(eventName);
    if (table == m_subscriberInterfacesForEventName.end())
        return;
    auto entry = table->second.find(proxy);
    if (entry == table->second.end())
        return;
    if (entry->second > 1)
        --entry->second;
    else
        table->second.erase(entry);
}

void EventSubscriberStorage::removeSubscriberEverywhere(const Proxy& proxy)
{
    std::lock_guard lock(m_mutex);
    // Only the entries go; every name keeps its table, so subscribers() then returns an empty
    // list, not none.
    for (auto& [name, counts] : m_subscriberInterfacesForEventName)
        counts.erase(proxy);
}

} // namespace IPCCore::detail
