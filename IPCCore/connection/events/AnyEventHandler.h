#pragma once

// AnyEventHandler: one event-handler registration with its event type
// erased, as `IPCClientProtocol::addHandler` hands it to a client.
//
// `eventName` and `registerEventType` come from the event type E;
// `handler` takes the delivered event as a `DynamicValue` holding an E and
// calls the caller's handler with it (failing with `IPCError`
// `TypeMismatch` if the value holds another type, which only two event types
// of one name can cause). A plain value, safe to copy between threads.

#include "IPCCore/connection/events/EventProtocol.h"
#include "IPCCore/model/filters/CodableFilter.h"
#include "IPCCore/model/values/DynamicValue.h"
#include "IPCCore/model/errors/IPCError.h"

#include "platform/concurrency/Task.h"
#include "platform/concurrency/TaskPriority.h"
#include "platform/foundation/UUID.h"

#include <functional>
#include <optional>
#include <string>

namespace IPCCore {

struct AnyEventHandler {
    using Handler = std::function<platform::concurrency::Task<void>(DynamicValue event)>;

    std::string eventName;
    // Enters the event type into the registries (`E::registerType()`).
    void (*registerEventType)() = nullptr;
    std::optional<platform::concurrency::TaskPriority> priority;
    // Only envelopes that carry this identifier reach the handler; without
    // one, only envelopes without an identifier do.
    std::optional<platform::foundation::UUID> identifier;
    std::optional<CodableFilter> filter;
    Handler handler;

    template<EventProtocol E>
    static AnyEventHandler make(std::optional<platform::concurrency::TaskPriority> priority,
        std::optional<platform::foundation::UUID> identifier, std::optional<CodableFilter> filter,
        std::function<platform::concurrency::Task<void>(E event)> handler)
    {
        return AnyEventHandler {
            .eventName = IPCCore::eventName<E>(),
            .registerEventType = [] { E::registerType(); },
            .priority = priority,
            .identifier = identifier,
            .filter = std::move(filter),
            .handler = [handler = std::move(handler)](
                           DynamicValue event) { return invoke(handler, std::move(event)); },
        };
    }

private:
    // A coroutine of its own, so the frame keeps a copy of the caller's
    // handler for as long as it runs.
    template<EventProtocol E>
    static platform::concurrency::Task<void> invoke(
        std::function<platform::concurrency::Task<void>(E event)> handler, DynamicValue event)
    {
        const E* value = event.getIf<E>();
        if (!value)
            throw IPCError::typeMismatch(
                platform::foundation::qualifiedTypeName<E>(), event.type().qualifiedName());
        co_await handler(*value);
    }
};

} // namespace IPCCore
