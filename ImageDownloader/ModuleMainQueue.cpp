#include "ImageDownloader/ModuleMainQueue.h"

#include "ImageDownloader/ImageDownloaderError.h"

#include "platform/dispatch/qt/QtMainQueue.h"
#include "platform/dispatch/thread/ThreadMainQueue.h"

#include <QCoreApplication>
#include <QThread>

#include <atomic>
#include <future>
#include <mutex>
#include <system_error>

namespace ImageDownloader {

namespace {
std::atomic<platform::dispatch::MainQueue*> g_installed { nullptr };
std::mutex g_fallbackMutex;
platform::dispatch::MainQueue* g_fallback = nullptr; // guarded by g_fallbackMutex; lives until exit
}

void setMainQueue(platform::dispatch::MainQueue* queue)
{
    g_installed.store(queue);
}

platform::dispatch::MainQueue& mainQueue()
{
    if (auto* queue = g_installed.load())
        return *queue;
    std::lock_guard lock(g_fallbackMutex);
    if (!g_fallback) {
        // A library called from any thread of a host it does not know: the
        // application's thread is where a Qt host expects its completions;
        // without an application there is no loop of the host's to post to.
        if (QCoreApplication::instance())
            g_fallback = new platform::dispatch::QtMainQueue();
        else
            g_fallback = detail::makeThreadMainQueue(detail::startSystemThread).release();
    }
    return *g_fallback;
}

std::unique_ptr<platform::dispatch::MainQueue> detail::makeThreadMainQueue(const StartThread& startThread)
{
    std::unique_ptr<platform::dispatch::ThreadMainQueue> queue;
    try {
        queue = std::make_unique<platform::dispatch::ThreadMainQueue>(
            [&startThread](std::function<void()> body) { return startThread("image-queue", std::move(body)); });
    } catch (const std::system_error& error) {
        // Thrown to the start of a load, which has no queue to report it on.
        throw ImageDownloaderError::fromPackageError(
            startError(CannotStart::noResources("no queue thread (" + std::string(error.what()) + ")"), {}));
    }
    // Without an application Qt takes the first thread not its own that
    // uses its objects for its main thread, and expects it to outlive them
    // (image plug-ins move there, and free its data at exit): a caller's
    // thread may end at once, the queue's lives until exit. Once, before
    // any object of the module is made.
    std::promise<void> adopted;
    queue->async([&adopted] {
        QThread::currentThread();
        adopted.set_value();
    });
    adopted.get_future().wait();
    return queue;
}

} // namespace ImageDownloader
