#pragma once

// The main queue that the module's completions run on and its memory
// caches take their time from.
//
// The program installs its queue once at start-up, before the first load;
// tests install a `ManualMainQueue`. Without an installed queue, the first
// call, on any thread, makes one that lives until exit: on the Qt
// application's thread when an application exists (where a Qt host expects
// its completions), else on a thread of the module's own, which then
// becomes Qt's main thread unless the process has used Qt's objects
// before. The module makes this queue before any Qt object of its own.
//
// The system may have no thread to give: `mainQueue` then throws an
// `ImageDownloaderError` (code 2003, "the download could not start: no
// queue thread (...)"), and the next call tries again. The loads that need
// the queue ask for it before they begin, so that they fail with it.

#include "ImageDownloader/detail/ThreadStart.h"

#include "platform/dispatch/MainQueue.h"

#include <memory>

namespace ImageDownloader {

// `queue` must outlive every load; nullptr uninstalls (tests only).
void setMainQueue(platform::dispatch::MainQueue* queue);
platform::dispatch::MainQueue& mainQueue();

namespace detail {
// The module's own queue, on a thread from `startThread`, for a host
// without a Qt application; throws as `mainQueue` does when the thread
// cannot start.
std::unique_ptr<platform::dispatch::MainQueue> makeThreadMainQueue(const StartThread& startThread);
} // namespace detail

} // namespace ImageDownloader
