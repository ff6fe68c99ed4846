#pragma once

// EventHandlersStorage: a client's event handlers by event name, and the
// names its server was told about; the state of an `EventSubscriptionEngine`.
//
// An actor: every operation runs as one step on its own serial executor, so
// each sees the changes of the ones before. Handlers are held weakly, in
// registration order per name; a released handler leaves a cleared slot that
// reads skip. `eventNames` are the names that have handlers as of the last
// prune (`handlers(forEventName:)`, the only place names leave it) plus the
// names added since. `registeredEventNames` are the names the server was told
// about on the connection `registeredConnectionGeneration`; a synchronisation
// for another connection starts again from none, since a new connection has
// no subscriptions on the server.
//
// Must outlive the operations awaited on it.

#include "platform/concurrency/Actor.h"
#include "platform/concurrency/Task.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace IPCCore {
class EventHandler;
}

namespace IPCCore::detail {

class EventHandlersStorage {
public:
    // What one synchronisation compares: the names the server knows of and
    // the names that have handlers.
    struct Snapshot {
        std::set<std::string> registeredEventNames;
        std::set<std::string> eventNames;
    };

    EventHandlersStorage() = default;
    EventHandlersStorage(const EventHandlersStorage&) = delete;
    EventHandlersStorage& operator=(const EventHandlersStorage&) = delete;

    // Appends `handler` to the list of `eventName`; a new name joins
    // `eventNames`.
    platform::concurrency::Task<void> add(std::shared_ptr<EventHandler> handler, std::string eventName);

    // Prunes every name whose handlers have all been released (from the
    // table and from `eventNames`), then returns the live handlers of
    // `eventName` in registration order; none for a name without a list.
    platform::concurrency::Task<std::vector<std::shared_ptr<EventHandler>>> handlers(std::string eventName);

    // The snapshot a synchronisation over the connection `connectionGeneration`
    // starts from. When that is not the connection the registered names were
    // sent over, they are forgotten first. None keeps them as they are.
    platform::concurrency::Task<Snapshot> synchronisationSnapshot(std::optional<std::uint64_t> connectionGeneration);

    // Records what a synchronisation over `connectionGeneration` told the
    // server, unless the registered names belong to another connection by
    // now.
    platform::concurrency::Task<void> setRegisteredEventNames(
        std::set<std::string> names, std::uint64_t connectionGeneration);

    platform::concurrency::Task<std::set<std::string>> eventNames();
    platform::concurrency::Task<std::set<std::string>> registeredEventNames();

private:
    struct State {
        std::map<std::string, std::vector<std::weak_ptr<EventHandler>>> handlers;
        std::set<std::string> eventNames;
        std::set<std::string> registeredEventNames;
        std::optional<std::uint64_t> registeredConnectionGeneration;
    };

    platform::concurrency::Actor<State> m_state;
};

} // namespace IPCCore::detail
