#pragma once

// sharedImageCache: the image cache that every icon load targets. It starts
// as the library's default cache; `ImageDownloaderConfig::setup()` replaces
// it. Read anew by every options build.

#include "ImageDownloader/ImageCache.h"

#include <memory>

namespace ImageDownloader {

std::shared_ptr<ImageCache> sharedImageCache();

namespace detail {
// Replaces the shared cache (setup, tests).
void setSharedImageCache(std::shared_ptr<ImageCache> cache);
}

} // namespace ImageDownloader
