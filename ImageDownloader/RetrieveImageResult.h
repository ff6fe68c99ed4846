#pragma once

// RetrieveImageResult: what a successful retrieval delivers: the image,
// where it came from (memory, disk or the network), the source's cache key
// and URL, the identifier of the processor that made the image, and the
// image's encoded bytes on request.

#include "ImageDownloader/CacheSerializer.h"
#include "ImageDownloader/Image.h"
#include "ImageDownloader/ImageCache.h"
#include "ImageDownloader/RetrieveError.h"

#include <memory>
#include <optional>
#include <string>
#include <variant>

namespace ImageDownloader {

struct RetrieveImageResult {
    Image image;
    CacheType cacheType = CacheType::none;
    std::string sourceURL;
    std::string cacheKey; // the source's key, before any processor's identifier
    std::string processorIdentifier; // empty for an unprocessed image
    std::shared_ptr<const CacheSerializer> serializer;
    // An unprocessed image's bytes as they were delivered, where the cache
    // keeps them (its PNG serializer does): the same from the network, the
    // memory cache and the disk cache. Empty otherwise.
    QByteArray originalData {};

    // The delivered bytes of an unprocessed image, else the image as the
    // cache serializer encodes it; nothing when it cannot. A download and a
    // cache hit of the same source and processor give the same bytes.
    std::optional<QByteArray> data() const
    {
        if (!originalData.isEmpty())
            return originalData;
        if (serializer)
            return serializer->data(image.qImage());
        return std::nullopt;
    }
};

using RetrieveResult = std::variant<RetrieveImageResult, RetrieveError>;

} // namespace ImageDownloader
