/*
 * Hands a facade request to the shared ImageManager and splits the RetrieveResult that comes back
 * into onSuccess, or into onError with the error converted to ImageDownloaderError.
 */
#include "ImageDownloader/detail/PostedRetrieval.h"

#include "ImageDownloader/ImageLoadingOptions.h"
#include "ImageDownloader/ImageManager.h"

namespace ImageDownloader::detail {

void retrievePosted(const ImageLoadableResource& request,
    std::function<void(const RetrieveImageResult&)> onSuccess,
    std::function<void(const ImageDownloaderError&)> onError)
{
    auto source = request.sourceURL();
    if (!source) {
        onError(ImageDownloaderError::requestError(ImageDownloaderError::RequestErrorReason::emptyRequest));
        return;
    }
    try {
        auto options = imageLoadingOptions(request);
        // With mainAsync, RetrieveOperation::finish always posts the completion to the main queue,
        // so it never runs inside this call.
        options.push_back(Option::CallbackQueue { CallbackQueueKind::mainAsync });
        // onError is copied into the completion rather than moved, because the catch below may
        // still need it.
        ImageManager::shared().retrieveImage(
            *source, options, [onSuccess = std::move(onSuccess), onError](RetrieveResult result) {
                if (auto* success = std::get_if<RetrieveImageResult>(&result))
                    onSuccess(*success);
                else
                    onError(ImageDownloaderError::fromPackageError(std::get<RetrieveError>(result)));
            });
    } catch (const ImageDownloaderError& error) {
        onError(error);
    }
}

} // namespace ImageDownloader::detail
