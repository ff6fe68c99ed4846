/*
 * Keeps event handlers by event name, held weakly, together with the event names registered with a
 * connection and the connection generation they belong to. Every method runs its body against the
 * shared State through m_state. handlers() is the one place that prunes expired handlers and
 * rebuilds eventNames. synchronisationSnapshot and setRegisteredEventNames use the generation so
 * that names recorded for an old connection are dropped, not reused.
 */
#include "IPCCore/connection/detail/EventHandlersStorage.h"

#include "IPCCore/connection/EventHandler.h"

#include <algorithm>

namespace IPCCore::detail {

using platform::concurrency::Task;

Task<void> EventHandlersStorage::add(std::shared_ptr<EventHandler> handler, std::string eventName)
{
    // Captures the coroutine's parameters by reference; they live in the coroutine frame until run
    // completes.
    auto body = [&](State& state) {
        auto [entry, isNew] = state.handlers.try_emplace(eventName);
        // The handler is stored weakly, so storing it does not keep it alive; a released handler
        // stays listed until the next handlers() call prunes it.
        entry->second.push_back(handler);
        if (isNew)
            state.eventNames.insert(eventName);
    };
    co_await m_state.run(std::move(body));
}

Task<std::vector<std::shared_ptr<EventHandler>>> EventHandlersStorage::handlers(std::string eventName)
{
    auto body = [&](State& state) {
        // eventNames is rebuilt from the pruned map, so after this call it lists only names that
        // still have a live handler.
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

        std::vector<std::shared_ptr<EventHandler>> live;
        if (auto entry = state.handlers.find(eventName); entry != state.handlers.end()) {
            for (const auto& weakHandler : entry->second) {
                // A handler may be released between the prune and this read.
                if (auto handler = weakHandler.lock())
                    live.push_back(std::move(handler));
            }
        }
        return live;
    };
    co_return co_await m_state.run(std::move(body));
}

Task<EventHandlersStorage::Snapshot> EventHandlersStorage::synchronisationSnapshot(
    std::optional<std::uint64_t> connectionGeneration)
{
    auto body = [&](State& state) {
        // A nullopt generation leaves the state untouched. A new generation, for example 3 after
        // 2, clears the names registered under the old one, so the caller sees every name as
        // needing registration again.
        if (connectionGeneration && state.registeredConnectionGeneration != connectionGeneration) {
            state.registeredEventNames.clear();
            state.registeredConnectionGeneration = connectionGeneration;
        }
        return Snapshot { state.registeredEventNames, state.eventNames };
    };
    co_return co_await m_state.run(std::move(body));
}

Task<void> EventHandlersStorage::setRegisteredEventNames(std::set<std::string> names, std::uint64_t connectionGeneration)
{
    // A write for a generation other than the stored one is dropped. For example, names sent under
    // generation 2 that arrive after a snapshot for 3 do not overwrite the cleared set.
    auto body = [&](State& state) {
        if (state.registeredConnectionGeneration == connectionGeneration)
            state.registeredEventNames = std::move(names);
    };
    co_await m_state.run(std::move(body));
}

Task<std::set<std::string>> EventHandlersStorage::eventNames()
{
    // Returns a copy, so callers never hold a reference into State.
    auto body = [](State& state) { return state.eventNames; };
    co_return co_await m_state.run(std::move(body));
}

Task<std::set<std::string>> EventHandlersStorage::registeredEventNames()
{
    auto body = [](State& state) { return state.registeredEventNames; };
    co_return co_await m_state.run(std::move(body));
}

} // namespace IPCCore::detail
