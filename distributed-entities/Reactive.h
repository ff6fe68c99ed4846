#pragma once

// Reactive<Base>: the reactive view of an IPC client or of an entity
// reference, with publishers for what they receive.
//
// - `reactive(client).publisher<Event>(...)`: a publisher of the events the
//   client receives; the client's handler stays registered exactly as long
//   as the publisher, or a subscription made from it, lives.
// - `reactive(reference).updateSubject()`: a new subject that receives every
//   entity value the reference stores from then on. A reference keeps one
//   change callback, so only the subject of the latest call receives values;
//   earlier ones fall silent without completing.
// - `sink(publisher, receiveValue)`: runs an asynchronous closure for each
//   value, each in a new task of its own that inherits the caller's
//   task-local values and priority; the tasks are not ordered, and
//   cancelling the subscription does not cancel tasks already started.
//
// None of the publishers completes or fails. Values arrive off the main
// thread: events on the client's handler tasks, entity values under the
// reference's lock; a subscriber that needs another thread moves them.
//
//     auto events = co_await reactive(client).publisher<ShelfChanged>(std::nullopt, std::nullopt, std::nullopt);
//     auto watch = sink(events, [](ShelfChanged event) -> Task<void> { co_return; });
//     auto updates = co_await reactive(reference).updateSubject();

#include "distributed-entities/DistributedReference.h"
#include "distributed-entities/DistributedReferenceProtocol.h"

#include "IPCCore/connection/events/EventProtocol.h"
#include "IPCCore/connection/client/IPCClient.h"
#include "IPCCore/model/filters/ConditionBuilder.h"

#include "platform/concurrency/Task.h"
#include "platform/concurrency/TaskHandle.h"
#include "platform/concurrency/TaskPriority.h"
#include "platform/foundation/UUID.h"
#include "platform/reactive/AnyCancellable.h"
#include "platform/reactive/AnyPublisher.h"
#include "platform/reactive/Never.h"
#include "platform/reactive/PassthroughSubject.h"

#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

namespace IPCCoreCombine {

// The types with a reactive view: the IPC client and entity references.
template<typename T>
struct WithReactiveExtensions : std::false_type {
};
template<>
struct WithReactiveExtensions<IPCCore::IPCClient> : std::true_type {
};
template<typename Entity>
struct WithReactiveExtensions<IPCDistributed::DistributedReference<Entity>> : std::true_type {
};

template<typename Base>
struct Reactive {
    Base base;

    // A publisher of the events of type Event that the client receives with
    // `identifier` (or without one, when absent) and that pass `filter`;
    // fails only when the client's handler registration fails, with its
    // error.
    template<IPCCore::EventProtocol Event>
        requires std::same_as<Base, std::shared_ptr<IPCCore::IPCClient>>
    platform::concurrency::Task<platform::reactive::AnyPublisher<Event, platform::reactive::Never>> publisher(
        std::optional<platform::concurrency::TaskPriority> priority, std::optional<platform::foundation::UUID> identifier,
        std::optional<IPCCore::ConditionBuilder<Event>> filter) const
    {
        platform::reactive::PassthroughSubject<Event, platform::reactive::Never> subject;
        std::function<platform::concurrency::Task<void>(Event)> handler
            = [subject](Event event) -> platform::concurrency::Task<void> {
            subject.send(event);
            co_return;
        };
        auto adding = base->template addHandler<Event>(priority, identifier, std::move(filter), std::move(handler));
        IPCCore::SubscriptionToken token = co_await std::move(adding);
        // Only this closure holds the token: the handler lives exactly as
        // long as the publisher or a subscription made from it.
        co_return subject.map([token](const Event& event) { return event; }).eraseToAnyPublisher();
    }

    // A new subject receiving every entity value the reference stores from
    // now on; replaces the subject of any earlier call.
    template<typename Reference = typename Base::element_type, typename Entity = typename Reference::EntityType>
        requires std::same_as<Reference, IPCDistributed::DistributedReference<Entity>>
    platform::concurrency::Task<platform::reactive::PassthroughSubject<Entity, platform::reactive::Never>>
    updateSubject() const
    {
        platform::reactive::PassthroughSubject<Entity, platform::reactive::Never> subject;
        auto installing = base->onEntityChange([subject](const Entity& entity) { subject.send(entity); });
        co_await std::move(installing);
        co_return subject;
    }
};

// The view holds a second strong reference to the object.
template<typename T>
    requires WithReactiveExtensions<T>::value
Reactive<std::shared_ptr<T>> reactive(std::shared_ptr<T> object)
{
    return Reactive<std::shared_ptr<T>> { std::move(object) };
}

// Runs `receiveValue` for each value in a task of its own.
template<typename P, typename Value = typename P::Output>
[[nodiscard]] platform::reactive::AnyCancellable sink(
    const P& publisher, std::function<platform::concurrency::Task<void>(Value)> receiveValue)
{
    return publisher.sink([receiveValue = std::move(receiveValue)](const Value& value) {
        platform::concurrency::spawn([receiveValue, value]() { return receiveValue(value); });
    });
}

} // namespace IPCCoreCombine
