#include "IPCCore/connection/events/EventSubscriptionEngine.h"

#include "IPCCore/connection/concurrency/CancellableValue.h"
#include "IPCCore/connection/events/EventProtocol.h"
#include "IPCCore/model/errors/IPCError.h"

#include "platform/concurrency/TaskHandle.h"
#include "platform/concurrency/ThreadPool.h"
#include "platform/foundation/Error.h"

#include <algorithm>
#include <iterator>
#include <set>
#include <string>
#include <vector>

namespace IPCCore {

using platform::concurrency::Task;
using platform::concurrency::TaskPriority;
using platform::foundation::UUID;

namespace {

std::vector<std::string> difference(const std::set<std::string>& names, const std::set<std::string>& without)
{
    std::vector<std::string> result;
    std::ranges::set_difference(names, without, std::back_inserter(result));
    return result;
}

} // namespace

std::shared_ptr<EventSubscriptionEngine> EventSubscriptionEngine::create(std::shared_ptr<Tracewell::Logger> logger)
{
    return std::shared_ptr<EventSubscriptionEngine>(new EventSubscriptionEngine(std::move(logger)));
}

EventSubscriptionEngine::EventSubscriptionEngine(std::shared_ptr<Tracewell::Logger> logger)
    : m_logger(std::move(logger))
{
}

Task<std::shared_ptr<EventHandler>> EventSubscriptionEngine::addHandler(AnyEventHandler registration)
{
    registration.registerEventType();
    auto handler = std::make_shared<EventHandler>(registration.eventName, std::move(registration.handler),
        weak_from_this(), registration.priority, registration.identifier, std::move(registration.filter));
    m_eventHandlers.add(handler, registration.eventName);

    std::exception_ptr failure;
    try {
        co_await syncSubscriptions();
        co_return handler;
    } catch (...) {
        failure = std::current_exception();
    }
    // Releasing the handler starts the synchronisation that takes its name
    // back once it has been pruned.
    handler.reset();
    std::rethrow_exception(failure);
}

Task<void> EventSubscriptionEngine::syncSubscriptions()
{
    co_await m_synchronisationLock.lock();
    AsyncLock::Guard unlock(m_synchronisationLock);
    for (;;) {
        auto client = m_client.wrappedValue().lock();
        std::optional<std::uint64_t> generation;
        if (client)
            generation = client->currentConnectionGeneration();
        auto snapshot = m_eventHandlers.synchronisationSnapshot(generation);
        if (snapshot.eventNames == snapshot.registeredEventNames)
            co_return;
        if (!client)
            throw IPCError::failToLookup("IPCClient");

        UpdateEventSubscriptionsRequest request {
            .eventsToSubscribe = difference(snapshot.eventNames, snapshot.registeredEventNames),
            .eventsToUnsubscribe = difference(snapshot.registeredEventNames, snapshot.eventNames),
        };
        if (co_await client->performSubscriptionUpdate(*generation, std::move(request))) {
            m_eventHandlers.setRegisteredEventNames(std::move(snapshot.eventNames), *generation);
            co_return;
        }
        // A connection replaced meanwhile has none of our subscriptions:
        // start again from the new one. One whose handshake is still to come
        // will be told everything by it.
        if (client->currentConnectionGeneration() == *generation)
            co_return;
    }
}

Task<void> EventSubscriptionEngine::handle(EventPayload payload)
{
    if (m_eventHandlers.handlers(payload.name).empty())
        co_return;

    auto types = registeredEventTypes();
    auto entry = types.find(payload.name);
    if (entry == types.end())
        throw IPCError::unregisteredEventType(payload.name);
    DynamicValue event = entry->second.decode(payload.data);
    co_await dispatch(std::move(event), payload.identifier, payload.scenario);
}

Task<void> EventSubscriptionEngine::dispatch(
    DynamicValue event, std::optional<UUID> identifier, EventHandlingScenario scenario)
{
    struct Run {
        AnyEventHandler::Handler handler;
        std::optional<TaskPriority> priority;
    };
    std::vector<Run> runs;
    {
        // A second look-up: a handler released since `handle` looked does not run.
        auto handlers = m_eventHandlers.handlers(eventName(event));
        for (const auto& handler : handlers) {
            if (handler->matches(identifier, event))
                runs.push_back(Run { handler->handler(), handler->priority() });
        }
    }

    for (auto& run : runs) {
        auto runHandler = [handler = std::move(run.handler), event]() { return handler(event); };
        if (scenario == EventHandlingScenario::fireAndForget) {
            platform::concurrency::spawn(std::move(runHandler), run.priority);
            continue;
        }
        // Awaited at once: the handler's task starts on this thread, so a
        // handler that finishes without waiting costs no hand-off to another
        // thread and back.
        auto task = platform::concurrency::spawnStartingHere(std::move(runHandler), run.priority);
        co_await cancellableValue(task);
    }
}

void EventSubscriptionEngine::handlerDidRelease()
{
    // Without a client the synchronisation could only fail with
    // `FailToLookup`, and nobody waits for its outcome.
    if (m_client.wrappedValue().expired())
        return;
    ++m_runningReleaseSynchronisations;
    auto synchronise = [engine = shared_from_this()]() -> Task<void> {
        try {
            co_await engine->syncSubscriptions();
        } catch (...) {
            // Nobody waits for this outcome; the next synchronisation sends
            // the same difference again.
            if (engine->m_logger)
                engine->m_logger->log(Tracewell::LogLevel::verbose,
                    "subscription synchronisation after a released handler failed: "
                        + platform::foundation::Error::current()->localizedDescription());
        }
        --engine->m_runningReleaseSynchronisations;
    };
    // Detached, on the shared pool: a handler may go as the task-local
    // values or the task that held it are being torn down, and the
    // synchronisation needs neither.
    platform::concurrency::spawnDetached(platform::concurrency::ThreadPool::shared(), std::move(synchronise));
}

} // namespace IPCCore
