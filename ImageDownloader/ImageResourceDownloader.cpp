/*
 * Runs the static loaders over `detail::retrievePosted`, which reports a retrieval to a success
 * handler or a failure handler. The single load folds both into a `DownloadResult`, the list load
 * counts its loads with a shared counter, and the publishers wrap these calls in a `Future`.
 */
#include "ImageDownloader/ImageResourceDownloader.h"

#include "ImageDownloader/ModuleMainQueue.h"
#include "ImageDownloader/detail/PostedRetrieval.h"

#include "platform/reactive/Future.h"

#include <atomic>

namespace ImageDownloader {

using platform::reactive::Future;
using platform::reactive::Never;

void ImageResourceDownloader::downloadImage(const ImageLoadableRequest& request, std::function<void(DownloadResult)> callback)
{
    detail::retrievePosted(
        request, [callback](const RetrieveImageResult& result) { callback(result.image); },
        [callback](const ImageDownloaderError& error) { callback(error); });
}

platform::reactive::AnyPublisher<Image, Never> ImageResourceDownloader::publisher(const ImageLoadableRequest& request)
{
    // The promise is fulfilled only on success, so a failed load leaves the future without a
    // value.
    return Future<Image, Never>([&request](auto promise) {
        downloadImage(request, [promise](DownloadResult result) {
            if (auto* image = std::get_if<Image>(&result))
                promise(*image);
        });
    }).eraseToAnyPublisher();
}

namespace {

// A dispatch group and its shared list: entered once per load plus once
// for the starting loop, so the notification cannot come before every load
// has been started.
struct ListLoad {
    // Starts at 1 for the starting loop. With two requests it is 3 after the loop, the two loads
    // bring it to 1, and the loop's own leave brings it to 0, which posts the callback. With no
    // requests, that leave posts an empty list.
    std::atomic<int> pending { 1 };
    std::vector<Image> images; // touched on the main queue only
    std::function<void(std::vector<Image>)> callback;

    static void leave(const std::shared_ptr<ListLoad>& load)
    {
        // `fetch_sub` returns the old value, so 1 means this was the last leave.
        if (load->pending.fetch_sub(1) == 1)
            mainQueue().async([load] { load->callback(load->images); });
    }
};

} // namespace

void ImageResourceDownloader::loadImages(const std::vector<ImageLoadableRequest>& requests,
    std::function<void(std::vector<Image>)> callback)
{
    auto load = std::make_shared<ListLoad>();
    load->callback = std::move(callback);
    for (const auto& request : requests) {
        // Counted before the load starts, so a load that fails at once on this thread cannot bring
        // the count to zero early.
        load->pending.fetch_add(1);
        downloadImage(request, [load](DownloadResult result) {
            if (auto* image = std::get_if<Image>(&result))
                load->images.push_back(*image);
            ListLoad::leave(load);
        });
    }
    ListLoad::leave(load);
}

platform::reactive::AnyPublisher<std::vector<Image>, Never> ImageResourceDownloader::publisher(
    const std::vector<ImageLoadableRequest>& requests)
{
    return Future<std::vector<Image>, Never>([&requests](auto promise) {
        loadImages(requests, [promise](std::vector<Image> images) { promise(std::move(images)); });
    }).eraseToAnyPublisher();
}

} // namespace ImageDownloader
