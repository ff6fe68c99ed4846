#pragma once

// DownloadTask: a retrieval that is still running (a disk look-up or a
// download), which its owner may cancel.
//
// Cancelling ends the retrieval with the request error `taskCancelled`,
// delivered by the retrieval's callback queue, always in a later turn of the
// main queue, never inside `cancel()`; a retrieval that has already finished
// is not changed. Safe from any thread, any number of times.

#include <memory>

namespace ImageDownloader {

namespace detail {
struct RetrieveOperation;
}

class DownloadTask {
public:
    explicit DownloadTask(std::shared_ptr<detail::RetrieveOperation> operation);
    ~DownloadTask();
    DownloadTask(const DownloadTask&) = delete;
    DownloadTask& operator=(const DownloadTask&) = delete;

    void cancel();
    bool isCancelled() const;

private:
    std::shared_ptr<detail::RetrieveOperation> m_operation;
};

} // namespace ImageDownloader
