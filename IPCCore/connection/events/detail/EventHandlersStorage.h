#pragma once

// EventHandlersStorage: a client's event handlers by event name, and the
// names its server was told about; the state of an `EventSubscriptionEngine`.
//
// Every operation is one short step under the storage's lock, so each sees
// the changes of the ones before, and none suspends or hands its caller to
// another thread: an incoming event looks its handlers up on the thread that
// decoded it. Handlers are held weakly, in registration order per name; a
// released handler leaves a cleared slot that reads skip. `handlers` hands
// out strong references, so the handlers run outside the lock and may add or
// release handlers while they run. `eventNames` are the names that have
// handlers as of the last prune (`handlers`, the only place names leave it)
// plus the names added since. `registeredEventNames` are the names the
// server was told about on the connection `registeredConnectionGeneration`; a
// synchronisation for another connection starts again from none, since a new
// connection has no subscriptions on the server.
//
// Threads: any.

#include "IPCCore/model/Atomic.h"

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
    void add(const std::shared_ptr<EventHandler>& handler, const std::string& eventName);

    // Prunes every name whose handlers have all been released (from the
    // table and from `eventNames`), then returns the live handlers of
    // `eventName` in registration order; none for a name without a list.
    std::vector<std::shared_ptr<EventHandler>> handlers(const std::string& eventName);

    // The snapshot a synchronisation over the connection `connectionGeneration`
    // starts from. When that is not the connection the registered names were
    // sent over, they are forgotten first. None keeps them as they are.
    Snapshot synchronisationSnapshot(std::optional<std::uint64_t> connectionGeneration);

    // Records what a synchronisation over `connectionGeneration` told the
    // server, unless the registered names belong to another connection by
    // now.
    void setRegisteredEventNames(std::set<std::string> names, std::uint64_t connectionGeneration);

    std::set<std::string> eventNames();
    std::set<std::string> registeredEventNames();

private:
    struct State {
        std::map<std::string, std::vector<std::weak_ptr<EventHandler>>> handlers;
        std::set<std::string> eventNames;
        std::set<std::string> registeredEventNames;
        std::optional<std::uint64_t> registeredConnectionGeneration;
    };

    Atomic<State> m_state;
};

} // namespace IPCCore::detail
