/*
 * Implements the facade's two loads over `detail::retrievePosted`, and the file naming of
 * `retrieveImageURL`. The processed cache key is hashed with a per-process seed, and the detected
 * format of the bytes picks the extension. The bytes are then written to a temporary file, and its
 * path or the failure goes to exactly one callback.
 */
#include "ImageDownloader/ImageResourceLoader.h"

#include "ImageDownloader/ImageDownloaderError.h"
#include "ImageDownloader/ImageFormat.h"
#include "ImageDownloader/ImageProcessor.h"
#include "ImageDownloader/detail/PostedRetrieval.h"
#include "ImageDownloader/detail/TemporaryFile.h"

#include <random>

namespace ImageDownloader {

namespace {

// Mixes the bits of `value` with xor-shifts and multiplications by fixed constants.
std::uint64_t mix(std::uint64_t value)
{
    value += 0x9e3779b97f4a7c15ull;
    value = (value ^ (value >> 30)) * 0xbf58476d1ce4e5b9ull;
    value = (value ^ (value >> 27)) * 0x94d049bb133111ebull;
    return value ^ (value >> 31);
}

} // namespace

std::int64_t ImageResourceLoader::hashValue(const std::string& text)
{
    // Two 32-bit draws fill the 64-bit seed, made once per process on first use. Equal texts hash
    // alike within a process, while names differ between processes.
    static const std::uint64_t seed = std::random_device {}() | (static_cast<std::uint64_t>(std::random_device {}()) << 32);
    return static_cast<std::int64_t>(mix(std::hash<std::string> {}(text) ^ seed));
}

std::string ImageResourceLoader::fileName(const std::string& cacheKey, const QByteArray& data)
{
    auto name = std::to_string(hashValue(cacheKey));
    switch (detectImageFormat(data)) {
    case ImageFormat::png:
        return name + ".png";
    case ImageFormat::jpeg:
        return name + ".jpeg";
    case ImageFormat::gif:
        return name + ".gif";
    case ImageFormat::unknown:
        break;
    }
    // Any other detected format, unknown included, leaves the bare decimal hash as the name.
    return name; // an empty extension adds nothing, not even a dot
}

void ImageResourceLoader::downloadImage(const ImageLoadingRequest& request, std::function<void(const Image&)> onSuccess,
    OnError onError)
{
    detail::retrievePosted(
        request.loadableRequest(),
        [onSuccess = std::move(onSuccess)](const RetrieveImageResult& result) { onSuccess(result.image); },
        std::move(onError));
}

void ImageResourceLoader::retrieveImageURL(const ImageLoadingRequest& request,
    std::function<void(const std::filesystem::path&)> onSuccess, OnError onError)
{
    // `onError` is needed twice: in the success handler, for missing bytes or a failed write, and
    // as the failure handler. So one copy is captured there and the other is moved on.
    auto errorHandler = onError;
    detail::retrievePosted(
        request.loadableRequest(),
        [onSuccess = std::move(onSuccess), onError = std::move(errorHandler)](
            const RetrieveImageResult& result) {
            auto data = result.data();
            // Without encoded bytes no file can be written, so the load fails with the response
            // error `dataModifyingFailed` instead.
            if (!data) {
                onError(ImageDownloaderError::responseError(ImageDownloaderError::ResponseErrorReason::dataModifyingFailed));
                return;
            }
            std::filesystem::path file;
            try {
                // Named after the source and the processor: what the same
                // request retrieves again has the same name and bytes, and
                // another size or hint another file.
                file = detail::writeTemporaryFile(fileName(cacheKey(result.cacheKey, result.processorIdentifier), *data),
                    *data);
            } catch (const platform::foundation::Error& error) {
                // A write failure goes to `onError`, and `onSuccess` is skipped, keeping to one
                // callback per load.
                onError(error);
                return;
            }
            onSuccess(file);
        },
        std::move(onError));
}

} // namespace ImageDownloader
