#include "IPCCore/connection/requests/RequestSending.h"

#include "IPCCore/connection/concurrency/OnDeinitActionPerformer.h"
#include "IPCCore/connection/concurrency/TimeoutDuration.h"
#include "IPCCore/model/errors/IPCError.h"
#include "IPCCore/model/errors/IPCErrorKinds.h"

#include "platform/concurrency/CheckedContinuation.h"
#include "platform/concurrency/CurrentTask.h"
#include "platform/concurrency/Timer.h"
#include "platform/foundation/CancellationError.h"
#include "platform/progress/Progress.h"

#include <mutex>

namespace IPCCore {

using platform::concurrency::CheckedContinuation;
using platform::concurrency::Task;
using platform::foundation::CancellationError;
using platform::foundation::Data;
using platform::foundation::Error;
using platform::foundation::ErrorPointer;
using platform::progress::Progress;

namespace {

constexpr std::string_view kFunction = "perform(_:priority:progressIdentifier:)";

// The continuation of one send, handed to whichever outcome comes first: the
// reply, the caller's cancellation, the time-out, or the news that the reply
// was dropped. Later outcomes find the wait over and are ignored.
class PendingReply {
public:
    enum class End { cancelled, timedOut };

    // `progress` is the send's own progress object, or null when it has
    // none; then ending the wait cancels the server's (`setServerProgress`).
    explicit PendingReply(std::shared_ptr<Progress> progress)
        : m_progress(std::move(progress))
    {
    }

    // Keeps the continuation for the outcomes; when the wait has ended
    // meanwhile, resumes it with the cancellation error and returns false.
    bool attach(CheckedContinuation<Data> continuation)
    {
        {
            std::lock_guard lock(m_mutex);
            if (!m_end) {
                m_continuation = std::move(continuation);
                m_attached = true;
                return true;
            }
        }
        continuation.resumeThrowing(CancellationError());
        return false;
    }

    // For the reply or its loss: the continuation, unless the wait has
    // ended otherwise.
    std::optional<CheckedContinuation<Data>> take()
    {
        std::lock_guard lock(m_mutex);
        return std::exchange(m_continuation, std::nullopt);
    }

    // A send without a progress object of its own cancels the server's
    // directly: at once when the wait has ended already.
    void setServerProgress(std::shared_ptr<Progress> progress)
    {
        {
            std::lock_guard lock(m_mutex);
            if (!m_end) {
                m_progress = std::move(progress);
                return;
            }
        }
        progress->cancel();
    }

    // Ends the wait with the cancellation error and cancels the send's
    // progress, and with it the server's work; nothing when the reply came
    // first.
    void end(End end)
    {
        std::optional<CheckedContinuation<Data>> continuation;
        std::shared_ptr<Progress> progress;
        {
            std::lock_guard lock(m_mutex);
            if (m_end || (m_attached && !m_continuation))
                return;
            m_end = end;
            continuation = std::exchange(m_continuation, std::nullopt);
            progress = m_progress;
        }
        // The continuation is taken before the server's work is cancelled,
        // so no outcome that provokes (its answer, a dropped reply) can come
        // before this one; the caller learns of the end once the server's
        // work has been told.
        if (progress)
            progress->cancel();
        if (continuation)
            continuation->resumeThrowing(CancellationError());
    }

    bool hasTimedOut()
    {
        std::lock_guard lock(m_mutex);
        return m_end == End::timedOut;
    }

private:
    std::mutex m_mutex;
    // What ending the wait cancels: the send's own progress, else the
    // server's once the call has returned it.
    std::shared_ptr<Progress> m_progress; // guarded by m_mutex
    std::optional<CheckedContinuation<Data>> m_continuation; // guarded by m_mutex
    bool m_attached = false; // guarded by m_mutex
    std::optional<End> m_end; // guarded by m_mutex
};

void deliverReply(CheckedContinuation<Data>& continuation, std::optional<Data> data, ErrorPointer error)
{
    if (error) {
        if (isIPCErrorWithType<IPCError::TaskCancelled>(*error))
            continuation.resumeThrowing(CancellationError());
        else
            continuation.resumeThrowing(Error::exceptionPointer(error));
    } else if (!data) {
        continuation.resumeThrowing(IPCError::unknownError());
    } else {
        continuation.resume(std::move(*data));
    }
}

Task<Data> awaitReply(std::shared_ptr<XPCServerInputInterface> proxy, Data envelope,
    std::shared_ptr<Progress> progress, std::shared_ptr<PendingReply> pending)
{
    platform::concurrency::checkCancellation();
    co_return co_await platform::concurrency::withCheckedThrowingContinuation<Data>(
        kFunction, [&](CheckedContinuation<Data> continuation) {
            if (!pending->attach(std::move(continuation)))
                return;
            // Released with a reply block that was never called, the guard fails the send with
            // `ConnectionRefused`, as the platform's dropped reply blocks do.
            auto guard = std::make_shared<OnDeinitActionPerformer>();
            guard->setAction([pending] {
                if (auto continuation = pending->take())
                    continuation->resumeThrowing(IPCError::connectionRefused());
            });
            auto serverProgress = proxy->perform(std::move(envelope),
                [guard = std::move(guard), pending](std::optional<Data> data, ErrorPointer error) {
                    if (auto continuation = pending->take())
                        deliverReply(*continuation, std::move(data), std::move(error));
                });
            if (!serverProgress)
                return;
            if (progress)
                progress->addChild(std::move(serverProgress), 1000);
            else
                pending->setServerProgress(std::move(serverProgress));
        });
}

} // namespace

bool ReplyTimeout::hasPassed() const noexcept
{
    auto duration = timeoutDuration(seconds);
    return duration.kind == TimeoutDuration::Kind::expired
        || (duration.kind == TimeoutDuration::Kind::finite && duration.nanoseconds == 0);
}

Task<Data> sendPayload(std::shared_ptr<XPCServerInputInterface> proxy, RequestPayload payload,
    std::optional<ReplyTimeout> timeout)
{
    if (timeout && timeout->hasPassed())
        std::rethrow_exception(timeout->makeError());
    Data envelope = payload.encode();
    // Its own progress object only stands for the send in a parent's:
    // without one, the server's alone carries the cancellation.
    std::shared_ptr<Progress> progress;
    if (auto parent = currentParentProgress.get()) {
        progress = Progress::create(1000);
        parent->addChild(progress, 1000);
    }
    auto pending = std::make_shared<PendingReply>(progress);
    std::optional<platform::concurrency::Timer> timer;
    if (timeout) {
        auto duration = timeoutDuration(timeout->seconds);
        if (duration.kind == TimeoutDuration::Kind::finite)
            timer.emplace(duration.nanoseconds, [pending] { pending->end(PendingReply::End::timedOut); });
    }
    auto onCancel = [pending] { pending->end(PendingReply::End::cancelled); };
    // Named rather than temporary: GCC 12 destroys some temporaries of a
    // co_await expression twice.
    auto reply = platform::concurrency::withCancellationHandler(
        awaitReply(std::move(proxy), std::move(envelope), std::move(progress), pending), std::move(onCancel));
    std::exception_ptr failure;
    try {
        Data data = co_await std::move(reply);
        co_return data;
    } catch (...) {
        failure = std::current_exception();
    }
    // Stopped before the error is made: a time-out is final once the wait
    // has ended by it, and a timer that fires late finds the wait over.
    timer.reset();
    if (pending->hasTimedOut())
        std::rethrow_exception(timeout->makeError());
    std::rethrow_exception(failure);
}

} // namespace IPCCore
