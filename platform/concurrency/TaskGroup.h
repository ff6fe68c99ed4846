#pragma once

// TaskGroup<T>: structured concurrency for children that cannot fail.
//
// `co_await withTaskGroup<T>(body)` opens a group, awaits `body(group)`, and
// before returning waits for every child still running, winners and losers
// alike: no child outlives the scope. Children are tasks of their own that
// run concurrently on the owner's pool; each starts with the owner's
// task-local values (as bound when it is added) and the given priority or
// the owner's. Cancelling the owner cancels every child; a child added to a
// cancelled group (or owner) starts cancelled, and still runs.
//
// Children of a `TaskGroup` must not throw: one that does is a bug, and the
// process aborts when its outcome is taken. Catch inside the child (its
// result can carry the error), or use `ThrowingTaskGroup`.
//
// When `body` throws, the children are cancelled, awaited, and the error is
// rethrown. Outcomes nobody took are dropped.
//
// Use the group only from the task that opened it, and only inside `body`.
//
//     int total = co_await withTaskGroup<int>([&](TaskGroup<int>& group) -> Task<int> {
//         for (int i = 0; i < 3; ++i)
//             group.addTask([i]() -> Task<int> { co_return i; });
//         int sum = 0;
//         while (auto value = co_await group.next()) sum += *value;
//         co_return sum;
//     });

#include "platform/concurrency/Task.h"
#include "platform/concurrency/TaskPriority.h"
#include "platform/concurrency/detail/TaskGroupState.h"

#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

namespace platform::concurrency {

template<class T>
class TaskGroup final : public detail::TaskGroupBase<T, detail::ChildErrors::forbidden> {
public:
    using detail::TaskGroupBase<T, detail::ChildErrors::forbidden>::TaskGroupBase;
};

template<class T, class Body>
    requires std::invocable<Body&, TaskGroup<T>&>
auto withTaskGroup(Body body)
{
    return detail::runGroup<TaskGroup<T>>(std::move(body));
}

} // namespace platform::concurrency
