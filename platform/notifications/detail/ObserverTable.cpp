/*
 * Keeps observers by notification name and runs their blocks on the delivery thread. add and
 * remove change the table under m_mutex. deliver copies one name's list under that mutex and then
 * calls each block outside it, holding only the entry's callMutex, so a removal can wait out a
 * running call. setDeliveryThread should be given the delivery thread's id before a block can
 * remove observers.
 */
#include "platform/notifications/detail/ObserverTable.h"

#include "logging/Logger.h"

#include <algorithm>
#include <exception>

namespace platform::notifications::detail {

std::shared_ptr<ObserverEntry> ObserverTable::add(
    std::string name, std::function<void(Notification const&)> block)
{
    auto entry = std::make_shared<ObserverEntry>();
    entry->name = std::move(name);
    entry->block = std::move(block);
    std::lock_guard lock(m_mutex);
    // Adding the same name twice gives two entries, and this vector's order is the order of
    // delivery.
    m_entries[entry->name].push_back(entry);
    return entry;
}

void ObserverTable::remove(std::shared_ptr<ObserverEntry> const& entry)
{
    {
        std::lock_guard lock(m_mutex);
        if (auto observers = m_entries.find(entry->name); observers != m_entries.end()) {
            std::erase(observers->second, entry);
            if (observers->second.empty())
                m_entries.erase(observers);
        }
    }
    entry->removed = true;
    // On the delivery thread a running call of this block is further up this
    // very stack; waiting for it would never end.
    if (std::this_thread::get_id() != m_deliveryThread.load())
        std::lock_guard wait(entry->callMutex);
}

void ObserverTable::deliver(Notification const& notification)
{
    // A block may add or remove observers, which takes m_mutex. Working on a copy avoids that
    // deadlock and keeps each entry alive until the loop is done.
    std::vector<std::shared_ptr<ObserverEntry>> observers;
    {
        std::lock_guard lock(m_mutex);
        if (auto entries = m_entries.find(notification.name); entries != m_entries.end())
            observers = entries->second;
    }
    for (auto const& observer : observers) {
        std::lock_guard calling(observer->callMutex);
        // This check is made under callMutex. A remove that set the flag earlier skips the call,
        // and a remove that starts after it waits until the call returns.
        if (observer->removed)
            continue;
        // The root of a delivery: one observer's failure must not keep the
        // notification from the others.
        try {
            observer->block(notification);
        } catch (std::exception const& error) {
            Tracewell::Logger::module()->log(
                error, "Observer of distributed notification \"" + notification.name + "\" failed");
        } catch (...) {
            Tracewell::Logger::module()->log(Tracewell::LogLevel::error,
                "Observer of distributed notification \"" + notification.name
                    + "\" threw a non-standard exception");
        }
    }
}

void ObserverTable::setDeliveryThread(std::thread::id thread)
{
    m_deliveryThread = thread;
}

} // namespace platform::notifications::detail
