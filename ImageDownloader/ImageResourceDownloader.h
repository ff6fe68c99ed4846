#pragma once

// ImageResourceDownloader: images without a view. Every load goes through
// the shared manager with the request's option list, so it shares the cache,
// processors and callback queue of the views. No operation returns a
// handle: a started load cannot be cancelled here.
//
//     ImageResourceDownloader::downloadImage(request, [](DownloadResult result) {
//         if (auto* image = std::get_if<Image>(&result)) show(*image);
//     });
//
// Callable from any thread. Outcomes arrive on the main queue, posted, so
// never before the call that started the load returns, also for an image
// that the memory cache holds: a callback may start the next load, and a
// caller may hold its own lock around the call. Two failures are the
// exception, which the callback receives at once, on the caller's thread,
// before `downloadImage` returns: a request without a source URL, and, in
// a host without a Qt application, a load whose main queue cannot start its
// thread (2003, "the download could not start"; see ModuleMainQueue.h).

#include "ImageDownloader/Image.h"
#include "ImageDownloader/ImageDownloaderError.h"
#include "ImageDownloader/ImageLoadableRequest.h"

#include "platform/reactive/AnyPublisher.h"
#include "platform/reactive/Never.h"

#include <functional>
#include <variant>
#include <vector>

namespace ImageDownloader {

using DownloadResult = std::variant<Image, ImageDownloaderError>;

struct ImageResourceDownloader {
    ImageResourceDownloader() = delete;

    // Calls `callback` exactly once: the image, or the failure as an
    // `ImageDownloaderError` (emptyRequest, 1001, for a request without a URL).
    static void downloadImage(const ImageLoadableRequest& request, std::function<void(DownloadResult)> callback);

    // The load starts now, not on subscription. After a success every
    // subscriber, also a late one, gets the image and the end; after a
    // failure nothing ever comes, until the subscriber cancels.
    static platform::reactive::AnyPublisher<Image, platform::reactive::Never> publisher(const ImageLoadableRequest& request);

    // Loads every request and calls `callback` once, on the main queue, with
    // the images that loaded, in the order their loads completed; failures
    // leave no entry.
    static void loadImages(const std::vector<ImageLoadableRequest>& requests, std::function<void(std::vector<Image>)> callback);

    // One list (maybe empty), then the end. The loads start now.
    static platform::reactive::AnyPublisher<std::vector<Image>, platform::reactive::Never> publisher(
        const std::vector<ImageLoadableRequest>& requests);
};

} // namespace ImageDownloader
