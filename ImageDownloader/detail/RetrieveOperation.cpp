#include "ImageDownloader/detail/RetrieveOperation.h"

#include "ImageDownloader/ModuleMainQueue.h"

namespace ImageDownloader::detail {

void RetrieveOperation::finish(RetrieveResult result, Delivery delivery)
{
    if (m_finished.exchange(true))
        return;
    auto completion = std::move(m_completion);
    if (!completion)
        return;
    if (options.callbackQueue == CallbackQueueKind::untouched) {
        completion(std::move(result));
        return;
    }
    auto& queue = mainQueue();
    auto block = [completion = std::move(completion), result = std::move(result)]() mutable { completion(std::move(result)); };
    if (delivery == Delivery::alwaysPosted || options.callbackQueue == CallbackQueueKind::mainAsync)
        queue.async(std::move(block));
    else
        queue.runOrAsync(std::move(block));
}

void RetrieveOperation::refuse(const CannotStart& refusal)
{
    finish(startError(refusal, key));
}

void RetrieveOperation::cancel()
{
    if (m_cancelled.exchange(true))
        return;
    // Posted even on the main thread: a view that cancels its previous load
    // while starting a new one must not run that load's completion in between.
    finish(RetrieveError::request(RetrieveError::Reason::taskCancelled, url.toString().toStdString()),
        Delivery::alwaysPosted);
    std::function<void()> handler;
    {
        std::lock_guard lock(m_mutex);
        handler = std::move(m_cancelHandler);
    }
    if (handler)
        handler();
}

void RetrieveOperation::setCancelHandler(std::function<void()> handler)
{
    {
        std::lock_guard lock(m_mutex);
        if (!m_cancelled.load()) {
            m_cancelHandler = std::move(handler);
            return;
        }
    }
    // Cancelled before the download started: stop it at once.
    handler();
}

} // namespace ImageDownloader::detail
