/*
 * Implements the handler table over one Atomic<State>, with each method doing its work in a single
 * mutate closure, so the handler lists, both name sets and the connection generation are always
 * read and written together. `add` only appends and can only grow `eventNames`. `handlers` is the
 * one place that prunes released handlers and shrinks the set. The two synchronisation methods tie
 * the registered names to one connection generation, so a snapshot for a new connection and a late
 * result from an older one cannot be mixed.
 */
#include "IPCCore/connection/events/detail/EventHandlersStorage.h"

#include "IPCCore/connection/events/EventHandler.h"

#include <algorithm>

namespace IPCCore::detail {

void EventHandlersStorage::add(const std::shared_ptr<EventHandler>& handler, const std::string& eventName)
{
    m_state.mutate([&](State& state) {
        // try_emplace creates an empty list only for a name not in the table, and isNew is true
        // only then; a second handler for "A" finds the list already there and leaves `eventNames`
        // as it is.
        auto [entry, isNew] = state.handlers.try_emplace(eventName);
        entry->second.push_back(handler);
        if (isNew)
            state.eventNames.insert(eventName);
    });
}

std::vector<std::shared_ptr<EventHandler>> EventHandlersStorage::handlers(const std::string& eventName)
{
    std::vector<std::shared_ptr<EventHandler>> live;
    m_state.mutate([&](State& state) {
        // `eventNames` is rebuilt from the lists that still hold a live handler. For example,
        // {"A": [released], "B": [live]} leaves both the table and the set with "B" only.
        state.eventNames.clear();
        for (auto entry = state.handlers.begin(); entry != state.handlers.end();) {
            std::erase_if(entry->second, [](const std::weak_ptr<EventHandler>& handler) { return handler.expired(); });
            if (entry->second.empty()) {
                entry = state.handlers.erase(entry);
            } else {
                state.eventNames.insert(entry->first);
                ++entry;
            }
        }

        // The lookup happens after the prune in the same locked step, and `lock` turns each weak
        // slot into a strong reference, so the caller can run the handlers after the lock is
        // released.
        if (auto entry = state.handlers.find(eventName); entry != state.handlers.end()) {
            for (const auto& weakHandler : entry->second) {
                // A handler may be released between the prune and this read.
                if (auto handler = weakHandler.lock())
                    live.push_back(std::move(handler));
            }
        }
    });
    return live;
}

EventHandlersStorage::Snapshot EventHandlersStorage::synchronisationSnapshot(
    std::optional<std::uint64_t> connectionGeneration)
{
    return m_state.mutate([&](State& state) {
        // A nullopt generation skips the reset. Example: names {"A"} were registered over
        // generation 1. A snapshot for 2 clears them and records 2, so comparing them with
        // eventNames {"A"} makes "A" a name to subscribe again.
        if (connectionGeneration && state.registeredConnectionGeneration != connectionGeneration) {
            state.registeredEventNames.clear();
            state.registeredConnectionGeneration = connectionGeneration;
        }
        return Snapshot { state.registeredEventNames, state.eventNames };
    });
}

void EventHandlersStorage::setRegisteredEventNames(std::set<std::string> names, std::uint64_t connectionGeneration)
{
    m_state.mutate([&](State& state) {
        // The write is dropped when a snapshot for a newer connection has already moved
        // `registeredConnectionGeneration` on, so names sent over a connection that was replaced
        // are never recorded as known to the new one.
        if (state.registeredConnectionGeneration == connectionGeneration)
            state.registeredEventNames = std::move(names);
    });
}

std::set<std::string> EventHandlersStorage::eventNames()
{
    // Returns a copy, so the caller never holds a reference into the locked state.
    return m_state.mutate([](State& state) { return state.eventNames; });
}

std::set<std::string> EventHandlersStorage::registeredEventNames()
{
    return m_state.mutate([](State& state) { return state.registeredEventNames; });
}

} // namespace IPCCore::detail
