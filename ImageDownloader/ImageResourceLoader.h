#pragma once

// ImageLoadingRequest and ImageResourceLoader: the module's facade for
// callers of other runtimes (its C interface is QVXImageResourceLoader.h).
// Both operations load as `ImageResourceDownloader::downloadImage` does and
// call exactly one of their two callbacks, exactly once: `onError` at once,
// on the caller's thread, for a request without a source URL, and for a
// load whose main queue cannot start its thread (see ModuleMainQueue.h);
// otherwise on the main queue, posted, never before the operation returns
// (also for an image from the memory cache). A started load cannot be
// cancelled.
//
// `retrieveImageURL` writes the image's encoded bytes to a file in the
// process's temporary directory ($TMPDIR, else /tmp; made when missing),
// named by the decimal per-process hash of the cache key of the source and
// its processor, with the extension of the bytes' detected format ("png",
// "jpeg", "gif", none otherwise). An unprocessed load (bounds 0 x 0) writes
// the bytes as they were delivered; a processed one the processed image as
// the cache serializer encodes it (PNG). The same request in one process
// gets the same name and the same bytes, whether downloaded or from a
// cache, and the later write replaces the earlier file; another size or
// hint gets another file. The files are never deleted by the module.
//
//     ImageResourceLoader::retrieveImageURL(request,
//         [](const std::filesystem::path& file) { share(file); },
//         [](const platform::foundation::Error& error) { log(error.localizedDescription()); });

#include "ImageDownloader/Image.h"
#include "ImageDownloader/ImageLoadableRequest.h"

#include "platform/foundation/Error.h"

#include <filesystem>
#include <functional>
#include <optional>

namespace ImageDownloader {

// The object form of an icon request: four values fixed at construction.
class ImageLoadingRequest {
public:
    ImageLoadingRequest(std::optional<platform::foundation::URL> sourceURL, std::optional<Image> placeholder,
        Size boundsSize, HintRef hint)
        : m_request(std::move(sourceURL), std::move(placeholder), boundsSize, std::move(hint))
    {
    }
    std::optional<platform::foundation::URL> sourceURL() const { return m_request.sourceURL(); }
    std::optional<Image> placeholder() const { return m_request.placeholder(); }
    Size boundsSize() const { return m_request.boundsSize(); }
    HintRef hint() const { return m_request.hint(); }
    const ImageLoadableRequest& loadableRequest() const { return m_request; }

private:
    ImageLoadableRequest m_request;
};

struct ImageResourceLoader {
    using OnError = std::function<void(const platform::foundation::Error&)>;

    static void downloadImage(const ImageLoadingRequest& request, std::function<void(const Image&)> onSuccess, OnError onError);
    static void retrieveImageURL(const ImageLoadingRequest& request,
        std::function<void(const std::filesystem::path&)> onSuccess, OnError onError);

    // The file name (without folder) for a source's cache key and encoded
    // bytes, as `retrieveImageURL` writes it.
    static std::string fileName(const std::string& cacheKey, const QByteArray& data);
    // The per-process hash behind the file name: equal for equal texts in one
    // process, seeded anew in each.
    static std::int64_t hashValue(const std::string& text);
};

} // namespace ImageDownloader
