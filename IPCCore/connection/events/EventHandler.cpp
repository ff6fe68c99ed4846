/*
 * Builds one handler from its parts, tells its engine when the handler goes, and decides which
 * envelopes reach it.
 */
#include "IPCCore/connection/events/EventHandler.h"

#include "IPCCore/connection/events/EventSubscriptionEngine.h"

namespace IPCCore {

EventHandler::EventHandler(std::string eventName, AnyEventHandler::Handler handler,
    std::weak_ptr<EventSubscriptionEngine> engine, std::optional<platform::concurrency::TaskPriority> priority,
    std::optional<platform::foundation::UUID> filterIdentifier, std::optional<CodableFilter> filter)
    : m_eventName(std::move(eventName))
    , m_handler(std::move(handler))
    , m_engine(std::move(engine))
    , m_priority(priority)
    , m_filterIdentifier(filterIdentifier)
    , m_filter(std::move(filter))
{
}

EventHandler::~EventHandler()
{
    // Only this lock touches the engine: a handler that outlives its engine goes without notifying
    // anyone.
    if (auto engine = m_engine.lock())
        engine->handlerDidRelease();
}

bool EventHandler::matches(const std::optional<platform::foundation::UUID>& identifier, const DynamicValue& event) const
{
    // Compared before the filter, so a wrong identifier costs no evaluation; a handler without one
    // rejects any envelope that carries one.
    if (m_filterIdentifier != identifier)
        return false;
    return !m_filter || m_filter->evaluate(event);
}

} // namespace IPCCore
