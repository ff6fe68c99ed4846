#pragma once

// Questions about the task that is running, and cancellation handlers.
//
// Cancellation is a sticky flag per task. Nothing stops on its own when the
// flag is set: code polls `isCancelled()` or calls `checkCancellation()`,
// and the runtime's own waits (sleeps, task-group `next()`, expectations)
// react to it. Awaited `Task`s share their awaiter's flag; task-group
// children are cancelled with their parent; unstructured tasks are not.
//
// `withCancellationHandler` runs an operation with a handler that is called
// when the task is cancelled while the operation runs:
// - the task is already cancelled when the handler is installed: the handler
//   runs at once, on this thread, before the operation starts;
// - the task is cancelled later: the handler runs on the cancelling thread,
//   possibly while the operation is running on another;
// - the operation ends first: the handler never runs. The scope does not end
//   while a handler is still running, so a handler never runs after it.
// Handlers must be short and must not wait for the task they guard.
//
//     co_await withCancellationHandler(sendRequest(progress), [progress] { progress->cancel(); });
//
// Outside any task `isCancelled()` is false and `currentPriority()` medium.

#include "platform/concurrency/Task.h"
#include "platform/concurrency/TaskPriority.h"
#include "platform/concurrency/detail/TaskContext.h"

#include <functional>
#include <utility>

namespace platform::concurrency {

bool isCancelled() noexcept;
// Throws `platform::foundation::CancellationError` when the current task is
// cancelled.
void checkCancellation();
TaskPriority currentPriority() noexcept;

namespace detail {

// Installs a cancellation handler on the current task for its lifetime.
class CancellationHandlerScope {
public:
    explicit CancellationHandlerScope(std::function<void()> onCancel);
    ~CancellationHandlerScope();
    CancellationHandlerScope(const CancellationHandlerScope&) = delete;
    CancellationHandlerScope& operator=(const CancellationHandlerScope&) = delete;

private:
    TaskContext* m_context;
    std::shared_ptr<CancellationRegistration> m_registration;
};

template<class Awaitable>
struct AwaitResultOf {
    using Type = decltype(std::declval<Awaitable&>().await_resume());
};
template<class T>
struct AwaitResultOf<Task<T>> {
    using Type = T;
};

} // namespace detail

// Awaits `operation` (a `Task` or one of the runtime's awaitables, such as
// `TaskHandle::value()`) with `onCancel` installed as described above.
template<class Operation, std::invocable OnCancel>
auto withCancellationHandler(Operation operation, OnCancel onCancel)
    -> Task<typename detail::AwaitResultOf<Operation>::Type>
{
    detail::CancellationHandlerScope scope(std::move(onCancel));
    co_return co_await std::move(operation);
}

} // namespace platform::concurrency
