#pragma once

// The one place where an icon request becomes the image library's option
// list. Every load of the module goes through `imageLoadingOptions`.
//
// The list, in order: scale factor (`imageScaleFactor()`), target cache
// (`sharedImageCache()`, read anew), cache the unprocessed image too,
// callbacks on the main queue (at once when already there), the PNG cache
// serializer; then, only for the shared `noRAMCache` hint, memory expiry
// "already expired"; then, only when `iconProcessor` gives one, the
// processor. So five, six or seven options.
//
// Safe from any thread.

#include "ImageDownloader/ImageLoadableRequest.h"
#include "ImageDownloader/LoadOptions.h"

#include <memory>
#include <vector>

namespace ImageDownloader {

LoadOptions imageLoadingOptions(const ImageLoadableResource& request);

// No processor for zero bounds; otherwise downsampling, except for the
// shared `roundedIcon` hint: the rounded-icon processor, whose id is the
// source URL's last path component ("/" for the root alone), or a new UUID
// when there is no URL or no path.
std::shared_ptr<const ImageProcessor> iconProcessor(const ImageLoadableResource& request);

// The largest backing scale of the screens at 2.0 or more, else 2.0. Off
// the GUI thread: the factor it computed last.
double imageScaleFactor();
double imageScaleFactor(const std::vector<double>& screenScales);

} // namespace ImageDownloader
