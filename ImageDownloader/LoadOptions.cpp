/*
 * Folds an ordered option list into one record: each item is matched by its type and written to
 * its field, so a later item of a kind replaces an earlier one. After the loop, a cache,
 * serializer or processor still empty gets the library's shared default.
 */
#include "ImageDownloader/LoadOptions.h"

namespace ImageDownloader {

ParsedLoadOptions::ParsedLoadOptions(const LoadOptions& options)
{
    for (const auto& option : options) {
        std::visit(
            [this](const auto& item) {
                using T = std::decay_t<decltype(item)>;
                if constexpr (std::is_same_v<T, Option::ScaleFactor>)
                    scaleFactor = item.value > 0 ? item.value : 1.0;
                else if constexpr (std::is_same_v<T, Option::TargetCache>)
                    targetCache = item.cache;
                else if constexpr (std::is_same_v<T, Option::CacheOriginalImage>)
                    cacheOriginalImage = true;
                else if constexpr (std::is_same_v<T, Option::CallbackQueue>)
                    callbackQueue = item.kind;
                else if constexpr (std::is_same_v<T, Option::CacheSerializer>)
                    cacheSerializer = item.serializer;
                else if constexpr (std::is_same_v<T, Option::MemoryCacheExpiration>)
                    memoryCacheExpiration = item.expiration;
                else if constexpr (std::is_same_v<T, Option::Processor>)
                    processor = item.processor;
            },
            option);
    }
    // Defaults come after the loop, so an item naming a null cache also ends with the default.
    if (!targetCache)
        targetCache = ImageCache::defaultCache();
    if (!cacheSerializer)
        cacheSerializer = PNGCacheSerializer::shared();
    if (!processor)
        processor = DefaultImageProcessor::shared();
}

} // namespace ImageDownloader
