#include "IPCCore/connection/RequestSending.h"

#include "IPCCore/connection/OnDeinitActionPerformer.h"
#include "IPCCore/model/IPCError.h"
#include "IPCCore/model/IPCErrorKinds.h"

#include "platform/concurrency/CheckedContinuation.h"
#include "platform/concurrency/CurrentTask.h"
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
// reply, the caller's cancellation, or the news that the reply was dropped.
// Later outcomes find it taken and are ignored.
class PendingReply {
public:
    // Keeps the continuation for the outcomes; when the send was cancelled
    // meanwhile, resumes it with the cancellation error and returns false.
    bool attach(CheckedContinuation<Data> continuation)
    {
        {
            std::lock_guard lock(m_mutex);
            if (!m_cancelled) {
                m_continuation = std::move(continuation);
                return true;
            }
        }
        continuation.resumeThrowing(CancellationError());
        return false;
    }

    std::optional<CheckedContinuation<Data>> take()
    {
        std::lock_guard lock(m_mutex);
        return std::exchange(m_continuation, std::nullopt);
    }

    void cancel()
    {
        std::optional<CheckedContinuation<Data>> continuation;
        {
            std::lock_guard lock(m_mutex);
            m_cancelled = true;
            continuation = std::exchange(m_continuation, std::nullopt);
        }
        if (continuation)
            continuation->resumeThrowing(CancellationError());
    }

private:
    std::mutex m_mutex;
    std::optional<CheckedContinuation<Data>> m_continuation; // guarded by m_mutex
    bool m_cancelled = false; // guarded by m_mutex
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
            if (serverProgress)
                progress->addChild(std::move(serverProgress), 1000);
        });
}

} // namespace

Task<Data> sendPayload(std::shared_ptr<XPCServerInputInterface> proxy, RequestPayload payload)
{
    Data envelope = payload.encode();
    auto progress = Progress::create(1000);
    if (auto parent = currentParentProgress.get())
        parent->addChild(progress, 1000);
    auto pending = std::make_shared<PendingReply>();
    // The caller is released first, so that no outcome the cancellation
    // provokes on the way (the server's answer, a dropped reply) can come
    // before the cancellation error.
    auto onCancel = [progress, pending] {
        pending->cancel();
        progress->cancel();
    };
    // Named rather than temporary: GCC 12 destroys some temporaries of a
    // co_await expression twice.
    auto reply = platform::concurrency::withCancellationHandler(
        awaitReply(std::move(proxy), std::move(envelope), progress, pending), std::move(onCancel));
    Data data = co_await std::move(reply);
    co_return data;
}

} // namespace IPCCore
