#pragma once

// cancellableValue: awaits a task so that cancelling the waiter cancels it.
//
// Returns the task's value or rethrows its error. If the awaiting task is
// cancelled meanwhile (or already is), `task` is cancelled, and the waiter
// still waits for its outcome, whatever that then is.
//
//     Response response = co_await cancellableValue(requestTask);

#include "platform/concurrency/CurrentTask.h"
#include "platform/concurrency/Task.h"
#include "platform/concurrency/TaskHandle.h"

#include <utility>

namespace IPCCore {

template<class T>
platform::concurrency::Task<T> cancellableValue(platform::concurrency::TaskHandle<T> task)
{
    // Named, not written inside the co_await: see the compiler note in Task.h.
    auto cancelTask = [task] { task.cancel(); };
    co_return co_await platform::concurrency::withCancellationHandler(task.value(), std::move(cancelTask));
}

} // namespace IPCCore
