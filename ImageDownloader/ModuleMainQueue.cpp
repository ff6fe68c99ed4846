#include "ImageDownloader/ModuleMainQueue.h"

#include "platform/dispatch/qt/QtMainQueue.h"
#include "platform/dispatch/thread/ThreadMainQueue.h"

#include <QCoreApplication>

#include <atomic>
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
        if (QCoreApplication::instance())
            g_fallback = new platform::dispatch::QtMainQueue();
        else
            g_fallback = new platform::dispatch::ThreadMainQueue();
    }
    return *g_fallback;
}

} // namespace ImageDownloader
