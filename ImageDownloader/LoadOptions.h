#pragma once

// LoadOption: one item of the ordered option list that a retrieval takes.
// A later item of the same kind overrides an earlier one.
//
//     LoadOptions options { Option::ScaleFactor { 2 }, Option::TargetCache { cache },
//         Option::CallbackQueue { CallbackQueueKind::mainCurrentOrAsync } };

#include "ImageDownloader/CacheSerializer.h"
#include "ImageDownloader/ImageCache.h"
#include "ImageDownloader/ImageProcessor.h"
#include "ImageDownloader/StorageExpiration.h"

#include <memory>
#include <variant>
#include <vector>

namespace ImageDownloader {

enum class CallbackQueueKind {
    mainCurrentOrAsync, // on the main queue: at once when already there, else posted
    mainAsync, // on the main queue, always posted: never within the call that started the load
    untouched, // on whatever thread finished the work
};

namespace Option {
struct ScaleFactor {
    double value;
};
struct TargetCache {
    std::shared_ptr<ImageCache> cache;
};
// Also keeps the unprocessed image on disk, so another processor of the
// same source needs no download.
struct CacheOriginalImage { };
struct CallbackQueue {
    CallbackQueueKind kind;
};
struct CacheSerializer {
    std::shared_ptr<const ImageDownloader::CacheSerializer> serializer;
};
struct MemoryCacheExpiration {
    StorageExpiration expiration;
};
struct Processor {
    std::shared_ptr<const ImageProcessor> processor;
};
} // namespace Option

using LoadOption = std::variant<Option::ScaleFactor, Option::TargetCache, Option::CacheOriginalImage,
    Option::CallbackQueue, Option::CacheSerializer, Option::MemoryCacheExpiration, Option::Processor>;
using LoadOptions = std::vector<LoadOption>;

// The option list read into one record, with the library's defaults for
// what the list leaves out.
struct ParsedLoadOptions {
    double scaleFactor = 1.0;
    std::shared_ptr<ImageCache> targetCache; // default cache when the list names none
    bool cacheOriginalImage = false;
    CallbackQueueKind callbackQueue = CallbackQueueKind::mainCurrentOrAsync;
    std::shared_ptr<const CacheSerializer> cacheSerializer;
    std::optional<StorageExpiration> memoryCacheExpiration;
    std::shared_ptr<const ImageProcessor> processor;

    explicit ParsedLoadOptions(const LoadOptions& options);
};

} // namespace ImageDownloader
