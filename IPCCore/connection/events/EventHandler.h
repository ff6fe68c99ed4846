#pragma once

// EventHandler: one registered event handler, and the subscription token that
// keeps it registered.
//
// `IPCClient::addHandler` hands it to the caller (as an opaque
// `SubscriptionToken`), who owns it; the client's subscription engine holds
// it only weakly. Releasing the last reference ends the handler at once and,
// while the engine still exists, starts a resynchronisation of the client's
// subscriptions with the server in a task of its own, whose outcome is only
// logged. The server hears of the departed name once an incoming event has
// pruned it (see EventSubscriptionEngine).
//
// A handler receives the envelopes of its event name that carry its
// `filterIdentifier` (or carry none, when it has none) and whose event
// passes its filter. Immutable after creation; safe to use from any thread.

#include "IPCCore/connection/events/AnyEventHandler.h"
#include "IPCCore/model/filters/CodableFilter.h"
#include "IPCCore/model/values/DynamicValue.h"

#include "platform/concurrency/TaskPriority.h"
#include "platform/foundation/UUID.h"

#include <memory>
#include <optional>
#include <string>

namespace IPCCore {

class EventSubscriptionEngine;

class EventHandler {
public:
    EventHandler(std::string eventName, AnyEventHandler::Handler handler,
        std::weak_ptr<EventSubscriptionEngine> engine, std::optional<platform::concurrency::TaskPriority> priority,
        std::optional<platform::foundation::UUID> filterIdentifier, std::optional<CodableFilter> filter);
    ~EventHandler();

    EventHandler(const EventHandler&) = delete;
    EventHandler& operator=(const EventHandler&) = delete;

    const std::string& eventName() const { return m_eventName; }
    // Calls the caller's handler with the event, which must hold the
    // handler's event type (else it fails with `TypeMismatch`).
    const AnyEventHandler::Handler& handler() const { return m_handler; }
    const std::optional<platform::concurrency::TaskPriority>& priority() const { return m_priority; }
    const std::optional<platform::foundation::UUID>& filterIdentifier() const { return m_filterIdentifier; }
    const std::optional<CodableFilter>& filter() const { return m_filter; }

    // Whether an envelope with `identifier` carrying `event` is for this
    // handler: equal identifiers (both absent counts as equal), then the
    // filter, when there is one. Throws the filter's evaluation errors.
    bool matches(const std::optional<platform::foundation::UUID>& identifier, const DynamicValue& event) const;

private:
    const std::string m_eventName;
    const AnyEventHandler::Handler m_handler;
    const std::weak_ptr<EventSubscriptionEngine> m_engine;
    const std::optional<platform::concurrency::TaskPriority> m_priority;
    const std::optional<platform::foundation::UUID> m_filterIdentifier;
    const std::optional<CodableFilter> m_filter;
};

} // namespace IPCCore
