#include "ImageDownloader/ModuleMainQueue.h"

#include "platform/dispatch/qt/QtMainQueue.h"
#include "platform/dispatch/thread/ThreadMainQueue.h"

#include <QCoreApplication>
#include <QThread>

#include <atomic>
#include <future>
#include <mutex>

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
        if (QCoreApplication::instance()) {
            g_fallback = new platform::dispatch::QtMainQueue();
        } else {
            auto* queue = new platform::dispatch::ThreadMainQueue();
            // Without an application Qt takes the first thread not its own
            // that uses its objects for its main thread, and expects it to
            // outlive them (image plug-ins move there, and free its data at
            // exit): a caller's thread may end at once, the queue's lives
            // until exit. Once, before any object of the module is made.
            std::promise<void> adopted;
            queue->async([&adopted] {
                QThread::currentThread();
                adopted.set_value();
            });
            adopted.get_future().wait();
            g_fallback = queue;
        }
    }
    return *g_fallback;
}

} // namespace ImageDownloader
