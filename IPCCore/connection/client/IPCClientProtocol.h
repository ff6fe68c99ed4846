#pragma once

// IPCClientProtocol: the client interface that other modules program
// against: its configuration, performing typed requests and adding typed
// event handlers, without naming the client class.
//
// The typed operations are templates that erase their types and forward to
// two virtual operations, so that a conformer (the XPC client, an in-process
// client, a fake in tests) implements only:
// - `performRequest`: send an erased request with the given time-out and
//   priority and answer the response's JSON;
// - `addEventHandler`: register an erased handler and answer its
//   subscription token.
// Conformers are owned by `std::shared_ptr`; the completion-handler forms
// hold the client in their task for as long as it runs.
//
//     std::shared_ptr<IPCClientProtocol> client = ...;
//     auto apps = co_await client->perform(SearchApplicationsRequest { "maps" });
//     auto token = co_await client->addHandler<ShelfChanged>(std::nullopt, std::nullopt,
//         [](ShelfChanged event) -> Task<void> { co_return; });
//
// Failures are the conformer's: `IPCError` kinds for time-outs and lost
// connections, the server's errors, the decoder's error for a response of
// the wrong form, the standard cancellation error when the caller's task is
// cancelled. A subscription lasts as long as the caller keeps its token.

#include "IPCCore/connection/events/AnyEventHandler.h"
#include "IPCCore/connection/requests/AnyIPCRequest.h"
#include "IPCCore/connection/events/EventProtocol.h"
#include "IPCCore/connection/client/IPCClientConfiguration.h"
#include "IPCCore/connection/requests/IPCRequest.h"
#include "IPCCore/model/filters/CodableFilter.h"
#include "IPCCore/model/values/Coders.h"
#include "IPCCore/model/filters/ConditionBuilder.h"

#include "platform/concurrency/Result.h"
#include "platform/concurrency/Task.h"
#include "platform/concurrency/TaskHandle.h"
#include "platform/concurrency/TaskPriority.h"
#include "platform/foundation/Data.h"
#include "platform/foundation/UUID.h"

#include <functional>
#include <memory>
#include <optional>

namespace IPCCore {

// Keeps an event handler registered while the caller holds it.
using SubscriptionToken = std::shared_ptr<void>;

class IPCClientProtocol : public std::enable_shared_from_this<IPCClientProtocol> {
public:
    template<typename T> using Completion = std::function<void(platform::concurrency::Result<T>)>;

    virtual ~IPCClientProtocol() = default;

    virtual IPCClientConfiguration configuration() const = 0;
    virtual void setConfiguration(IPCClientConfiguration configuration) = 0;

    // Performs `request` and returns its decoded response. `timeout` (in
    // seconds) and `priority` are the call's own; absent, the client's rules
    // apply.
    template<IPCRequest R>
    platform::concurrency::Task<typename R::Response> perform(R request,
        std::optional<double> timeout = std::nullopt,
        std::optional<platform::concurrency::TaskPriority> priority = std::nullopt)
    {
        auto erased = AnyIPCRequest::make(request);
        platform::foundation::Data response = co_await performRequest(std::move(erased), timeout, priority);
        co_return Coders::xpcDecoder().decode<typename R::Response>(response);
    }

    // The same in a task of its own; `completion` is called once, on that
    // task's thread.
    template<IPCRequest R>
    void perform(R request, std::optional<double> timeout,
        std::optional<platform::concurrency::TaskPriority> priority,
        Completion<typename R::Response> completion)
    {
        platform::concurrency::spawnWithCompletion(
            [self = shared_from_this(), request = std::move(request), timeout, priority]() {
                return self->perform(request, timeout, priority);
            },
            std::move(completion));
    }

    // Adds `handler` for events of type E that carry `identifier` (or carry
    // none, when it is absent) and pass `filter`; its tasks run at
    // `priority`. Returns the subscription token.
    template<EventProtocol E>
    platform::concurrency::Task<SubscriptionToken> addHandler(
        std::optional<platform::concurrency::TaskPriority> priority,
        std::optional<platform::foundation::UUID> identifier, std::optional<ConditionBuilder<E>> filter,
        std::function<platform::concurrency::Task<void>(E event)> handler)
    {
        std::optional<CodableFilter> codableFilter;
        if (filter)
            codableFilter.emplace(*filter);
        return addEventHandler(
            AnyEventHandler::make<E>(priority, identifier, std::move(codableFilter), std::move(handler)));
    }

    // The same without a filter.
    template<EventProtocol E>
    platform::concurrency::Task<SubscriptionToken> addHandler(
        std::optional<platform::concurrency::TaskPriority> priority,
        std::optional<platform::foundation::UUID> identifier,
        std::function<platform::concurrency::Task<void>(E event)> handler)
    {
        return addHandler<E>(priority, identifier, std::nullopt, std::move(handler));
    }

    // The completion-handler form of `addHandler`.
    template<EventProtocol E>
    void addHandler(std::optional<platform::concurrency::TaskPriority> priority,
        std::optional<platform::foundation::UUID> identifier, std::optional<ConditionBuilder<E>> filter,
        std::function<platform::concurrency::Task<void>(E event)> handler,
        Completion<SubscriptionToken> completion)
    {
        platform::concurrency::spawnWithCompletion(
            [self = shared_from_this(), priority, identifier, filter = std::move(filter),
                handler = std::move(handler)]() {
                return self->addHandler<E>(priority, identifier, filter, handler);
            },
            std::move(completion));
    }

    // The conformer's operations behind the typed ones.
    virtual platform::concurrency::Task<platform::foundation::Data> performRequest(AnyIPCRequest request,
        std::optional<double> timeout, std::optional<platform::concurrency::TaskPriority> priority)
        = 0;
    virtual platform::concurrency::Task<SubscriptionToken> addEventHandler(AnyEventHandler handler) = 0;
};

} // namespace IPCCore
