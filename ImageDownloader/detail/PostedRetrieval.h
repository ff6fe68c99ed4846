#pragma once

// The load behind the download facades (ImageResourceDownloader,
// ImageResourceLoader, the C interface): a success goes to `onSuccess`,
// every failure to `onError` as an `ImageDownloaderError`, and neither ever
// runs within this call, not even for the memory cache: a callback may start
// the next load, and a caller may hold its own lock around this one. Two
// failures are the exceptions, reported before it returns: a request
// without a URL, and a host without a Qt application whose module queue
// cannot start (see ModuleMainQueue.h), where nothing could report it later.

#include "ImageDownloader/ImageDownloaderError.h"
#include "ImageDownloader/ImageLoadableResource.h"
#include "ImageDownloader/RetrieveImageResult.h"

#include <functional>

namespace ImageDownloader::detail {

void retrievePosted(const ImageLoadableResource& request,
    std::function<void(const RetrieveImageResult&)> onSuccess,
    std::function<void(const ImageDownloaderError&)> onError);

} // namespace ImageDownloader::detail
