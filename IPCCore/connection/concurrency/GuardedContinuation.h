#pragma once

// withGuardedThrowingContinuation: waits for a reply callback that may be
// dropped without ever being called.
//
// Suspends the calling task on a checked continuation labelled `function`
// and calls `body(continuation, disarm)`. The body hands both to the reply
// callback it registers; the callback calls `disarm()` first and then
// resumes the continuation with the reply. If the callback is released
// without having been called (its connection broke), the last copy of
// `disarm` goes with it, and the task fails with `IPCError`
// `ConnectionRefused`. A body that neither keeps `disarm` nor resumes the
// continuation fails the call that way as soon as it returns.
//
// Threads: the failure is delivered by resuming the continuation, which
// posts the task to its pool: never run inline on the thread that released
// the callback, whatever locks it holds. Resuming without disarming lets the
// release resume a second time; that is ignored (and logged in debug builds).
//
// Cancellation does not resume the wait: the reply (or its release) does.
// A caller that must react to cancellation installs a handler around the
// wait that makes the other side answer (cancels the request's progress).
//
//     auto data = co_await withGuardedThrowingContinuation<Data>("perform(_:priority:progressIdentifier:)",
//         [&](CheckedContinuation<Data> continuation, DisarmOperation disarm) {
//             proxy->perform(envelope, [continuation, disarm](std::optional<Data> reply, ErrorPointer error) {
//                 disarm();
//                 ...continuation.resume(*reply);
//             });
//         });

#include "IPCCore/connection/concurrency/OnDeinitActionPerformer.h"
#include "IPCCore/model/errors/IPCError.h"

#include "platform/concurrency/CheckedContinuation.h"

#include <concepts>
#include <functional>
#include <memory>
#include <string_view>
#include <utility>

namespace IPCCore {

// Removes the guard's action; holds the guard alive while it is held.
using DisarmOperation = std::function<void()>;

template<class T, std::invocable<platform::concurrency::CheckedContinuation<T>, DisarmOperation> Body>
auto withGuardedThrowingContinuation(std::string_view function, Body body)
{
    using platform::concurrency::CheckedContinuation;
    return platform::concurrency::withCheckedThrowingContinuation<T>(
        function, [body = std::move(body)](CheckedContinuation<T> continuation) mutable {
            auto performer = std::make_shared<OnDeinitActionPerformer>();
            performer->setAction([continuation] { continuation.resumeThrowing(IPCError::connectionRefused()); });
            DisarmOperation disarm = [performer] { performer->removeAction(); };
            performer.reset();
            // From here only the body's copies of `disarm` keep the guard.
            body(std::move(continuation), std::move(disarm));
        });
}

} // namespace IPCCore
