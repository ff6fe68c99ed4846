/*
 * Starts named system threads and turns a CannotStart refusal into the RetrieveError that a load
 * reports.
 */
#include "ImageDownloader/detail/ThreadStart.h"

#include <pthread.h>

namespace ImageDownloader::detail {

std::thread startSystemThread(const char* name, std::function<void()> body)
{
    // The name is set when body may already be running; a failure to set it is ignored.
    std::thread thread(std::move(body));
    ::pthread_setname_np(thread.native_handle(), name);
    return thread;
}

RetrieveError startError(const CannotStart& refusal, const std::string& url)
{
    if (refusal.kind == CannotStart::Kind::stopped)
        return RetrieveError::request(
            RetrieveError::Reason::taskCancelled, url, "the image manager has stopped");
    return RetrieveError::response(
        RetrieveError::Reason::urlSessionError, url, 0, "the download could not start: " + refusal.reason);
}

} // namespace ImageDownloader::detail
