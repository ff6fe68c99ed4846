#pragma once

// ThrowingTaskGroup<T>: structured concurrency for children that may fail.
//
// The same scope rules as `TaskGroup` (see TaskGroup.h): `co_await
// withThrowingTaskGroup<T>(body)` waits for every child before returning,
// cancels them first when `body` throws, and passes the owner's cancellation
// on to them. Here a child's error is an outcome like any other: `next()`
// rethrows it when that child's turn comes, and the group goes on; letting
// it escape `body` ends the scope with it (after cancelling and awaiting the
// others). Errors of outcomes nobody took are dropped.
//
//     auto first = co_await withThrowingTaskGroup<Response>([&](ThrowingTaskGroup<Response>& group) -> Task<Response> {
//         group.addTask(fetchFromA);
//         group.addTask(fetchFromB);
//         auto response = co_await group.next(); // the first to finish, or its error
//         group.cancelAll();
//         co_return std::move(*response);
//     });

#include "platform/concurrency/Task.h"
#include "platform/concurrency/TaskPriority.h"
#include "platform/concurrency/detail/TaskGroupState.h"

#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

namespace platform::concurrency {

template<class T>
class ThrowingTaskGroup final : public detail::TaskGroupBase<T, detail::ChildErrors::rethrown> {
public:
    using detail::TaskGroupBase<T, detail::ChildErrors::rethrown>::TaskGroupBase;
};

template<class T, class Body>
    requires std::invocable<Body&, ThrowingTaskGroup<T>&>
auto withThrowingTaskGroup(Body body)
{
    return detail::runGroup<ThrowingTaskGroup<T>>(std::move(body));
}

} // namespace platform::concurrency
