#pragma once

// One retrieval in flight, shared by its task, the network thread and the
// processing threads. `finish` lets the first outcome through and drops the
// rest, so a completion runs exactly once.

#include "ImageDownloader/LoadOptions.h"
#include "ImageDownloader/RetrieveImageResult.h"
#include "ImageDownloader/detail/ThreadStart.h"

#include <QUrl>

#include <atomic>
#include <functional>
#include <mutex>

namespace ImageDownloader::detail {

struct RetrieveOperation {
    RetrieveOperation(QUrl url, std::string key, ParsedLoadOptions options, std::function<void(RetrieveResult)> completion)
        : url(std::move(url))
        , key(std::move(key))
        , options(std::move(options))
        , m_completion(std::move(completion))
    {
    }

    enum class Delivery { callbackQueue, alwaysPosted };

    // Delivers `result` unless an outcome was delivered before.
    void finish(RetrieveResult result, Delivery delivery = Delivery::callbackQueue);
    // Finishes with the error of a load that `refusal` kept from going on
    // (see `startError`).
    void refuse(const CannotStart& refusal);
    bool isFinished() const { return m_finished.load(); }

    void cancel();
    bool isCancelled() const { return m_cancelled.load(); }
    // Called once on cancellation, from the cancelling thread: stops the
    // download. Set by the network session.
    void setCancelHandler(std::function<void()> handler);

    const QUrl url;
    const std::string key;
    const ParsedLoadOptions options;

private:
    std::atomic<bool> m_finished { false };
    std::atomic<bool> m_cancelled { false };
    std::function<void(RetrieveResult)> m_completion; // taken by the one call of finish that wins
    std::mutex m_mutex;
    std::function<void()> m_cancelHandler; // guarded by m_mutex
};

} // namespace ImageDownloader::detail
