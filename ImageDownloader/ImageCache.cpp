/*
 * Combines a memory storage with an optional disk storage, both addressed by one key built from
 * the image key and the processor identifier. Stores always reach memory, and reach disk only when
 * asked and a disk storage exists. Look-ups query each storage separately, and disk entries that
 * no longer decode are removed. Without a disk storage, disk reads miss, storeToDisk fails and
 * store keeps the image in memory only.
 */
#include "ImageDownloader/ImageCache.h"

#include "ImageDownloader/ModuleMainQueue.h"
#include "ImageDownloader/ImageProcessor.h"

#include "platform/foundation/Error.h"

namespace ImageDownloader {

ImageCache::ImageCache(std::unique_ptr<MemoryStorage> memoryStorage, std::unique_ptr<DiskStorage> diskStorage)
    : m_memory(std::move(memoryStorage))
    , m_disk(std::move(diskStorage))
{
}

const std::shared_ptr<ImageCache>& ImageCache::defaultCache()
{
    // Built once on the first call and never freed, so the returned shared pointer stays valid
    // during static destruction.
    static const auto* instance = [] {
        // 16 MiB: some 280 icons processed for a 60-point view at scale 2,
        // the rows of many panels, where the storage's own default would
        // let a long session keep 100 MiB of images nobody sees.
        MemoryStorageConfig config;
        config.totalCostLimit = 16 * 1024 * 1024;
        auto memory = std::make_unique<MemoryStorage>(config, mainQueue());
        std::unique_ptr<DiskStorage> disk;
        try {
            disk = DiskStorage::create(DiskStorageConfig {});
        } catch (const platform::foundation::Error&) {
            // Without a writable cache directory images are kept in memory only.
        }
        return new std::shared_ptr<ImageCache>(std::make_shared<ImageCache>(std::move(memory), std::move(disk)));
    }();
    return *instance;
}

bool ImageCache::store(const QImage& image, const std::string& key, const std::string& processorIdentifier,
    const CacheSerializer& serializer, bool toDisk, std::optional<StorageExpiration> memoryExpiration)
{
    auto computedKey = cacheKey(key, processorIdentifier);
    // Memory is written first, so the image stays in memory even when the disk write below fails.
    m_memory->store(computedKey, image, memoryExpiration);
    // True here means stored: either memory only was asked for, or no disk storage exists.
    if (!toDisk || !m_disk)
        return true;
    auto data = serializer.data(image);
    // False when the serializer cannot encode the image; the PNG serializer refuses a null image,
    // for one.
    if (!data)
        return false;
    try {
        m_disk->store(computedKey, *data);
    } catch (const platform::foundation::Error&) {
        // A write error becomes false instead of an exception for the caller.
        return false;
    }
    return true;
}

// Writes bytes already encoded, bypassing the serializer and the memory storage; false without a
// disk storage or on a write error.
bool ImageCache::storeToDisk(const QByteArray& data, const std::string& key, const std::string& processorIdentifier)
{
    if (!m_disk)
        return false;
    try {
        m_disk->store(cacheKey(key, processorIdentifier), data);
    } catch (const platform::foundation::Error&) {
        return false;
    }
    return true;
}

std::optional<QImage> ImageCache::retrieveImageInMemoryCache(const std::string& key, const std::string& processorIdentifier)
{
    return m_memory->value(cacheKey(key, processorIdentifier));
}

std::optional<QImage> ImageCache::retrieveImageInDiskCache(const std::string& key, const std::string& processorIdentifier,
    const CacheSerializer& serializer, double scale, const ImageLimits& limits)
{
    // Drops the encoded bytes and keeps only the decoded image.
    if (auto item = retrieveItemInDiskCache(key, processorIdentifier, serializer, scale, limits))
        return std::move(item->image);
    return std::nullopt;
}

std::optional<CachedImage> ImageCache::retrieveItemInDiskCache(const std::string& key,
    const std::string& processorIdentifier, const CacheSerializer& serializer, double scale, const ImageLimits& limits)
{
    if (!m_disk)
        return std::nullopt;
    auto computedKey = cacheKey(key, processorIdentifier);
    auto data = m_disk->value(computedKey);
    if (!data)
        return std::nullopt;
    // Decodes with the given scale and limits. Bytes that fail are removed from disk, so the next
    // look-up is a plain miss instead of another failed decode.
    auto image = serializer.image(*data, scale, limits);
    if (!image) {
        m_disk->remove(computedKey);
        return std::nullopt;
    }
    return CachedImage { std::move(*image), std::move(*data) };
}

CacheType ImageCache::imageCachedType(const std::string& key, const std::string& processorIdentifier)
{
    auto computedKey = cacheKey(key, processorIdentifier);
    // Memory wins over disk; a disk answer only says a file exists, not that it decodes.
    if (m_memory->isCached(computedKey))
        return CacheType::memory;
    if (m_disk && m_disk->isCached(computedKey))
        return CacheType::disk;
    return CacheType::none;
}

void ImageCache::removeImage(const std::string& key, const std::string& processorIdentifier)
{
    auto computedKey = cacheKey(key, processorIdentifier);
    m_memory->remove(computedKey);
    if (m_disk)
        m_disk->remove(computedKey);
}

} // namespace ImageDownloader
