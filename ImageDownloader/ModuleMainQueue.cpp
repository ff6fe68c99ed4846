#include "ImageDownloader/ModuleMainQueue.h"

#include "platform/dispatch/qt/QtMainQueue.h"

#include <QCoreApplication>
#include <QThread>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace ImageDownloader {

namespace {
std::atomic<platform::dispatch::MainQueue*> g_installed { nullptr };
std::mutex g_fallbackMutex;
platform::dispatch::QtMainQueue* g_fallback = nullptr; // guarded by g_fallbackMutex; lives until exit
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
        auto* application = QCoreApplication::instance();
        if (!application || application->thread() != QThread::currentThread()) {
            std::fputs("ImageDownloader: no main queue installed and not on a Qt application's thread\n", stderr);
            std::abort();
        }
        g_fallback = new platform::dispatch::QtMainQueue();
    }
    return *g_fallback;
}

} // namespace ImageDownloader
