#pragma once

// The main queue that the module's completions run on and its memory
// caches take their time from.
//
// The program installs its queue once at start-up, before the first load;
// tests install a `ManualMainQueue`. Without an installed queue, the first
// call on the thread of a running Qt application makes a `QtMainQueue` there
// (so that callers from other runtimes need only a Qt application); any
// other first call is a bug and aborts.

#include "platform/dispatch/MainQueue.h"

namespace ImageDownloader {

// `queue` must outlive every load; nullptr uninstalls (tests only).
void setMainQueue(platform::dispatch::MainQueue* queue);
platform::dispatch::MainQueue& mainQueue();

} // namespace ImageDownloader
