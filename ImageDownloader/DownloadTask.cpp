/*
 * Forwards cancellation and its state to the shared retrieve operation, which the task keeps alive
 * for as long as the task itself.
 */
#include "ImageDownloader/DownloadTask.h"

#include "ImageDownloader/detail/RetrieveOperation.h"

namespace ImageDownloader {

DownloadTask::DownloadTask(std::shared_ptr<detail::RetrieveOperation> operation)
    : m_operation(std::move(operation))
{
}

DownloadTask::~DownloadTask() = default;

void DownloadTask::cancel()
{
    m_operation->cancel();
}

bool DownloadTask::isCancelled() const
{
    return m_operation->isCancelled();
}

} // namespace ImageDownloader
