#pragma once

// ImageCache: a memory storage and a disk storage used together. Images are
// looked up in memory first, then on disk (a disk hit is decoded and put
// back into memory); a store goes to both, the disk entry encoded by the
// given serializer.
//
// Safe from any thread; disk work runs on the calling thread (the image
// library calls it from its processing threads).
//
//     auto cache = std::make_shared<ImageCache>(std::move(memory), std::move(disk));
//     cache->store(image, key, processorID, *PNGCacheSerializer::shared());

#include "ImageDownloader/CacheSerializer.h"
#include "ImageDownloader/DiskStorage.h"
#include "ImageDownloader/ImageFormat.h"
#include "ImageDownloader/MemoryStorage.h"

#include <memory>
#include <optional>
#include <string>

namespace ImageDownloader {

enum class CacheType { none, memory, disk };

class ImageCache {
public:
    ImageCache(std::unique_ptr<MemoryStorage> memoryStorage, std::unique_ptr<DiskStorage> diskStorage);

    // The library's default cache: 100 MiB in memory, 150 MiB on disk under
    // the user's cache directory (without a disk storage when that directory
    // cannot be made). Made at first use on the module's main queue clock.
    static const std::shared_ptr<ImageCache>& defaultCache();

    MemoryStorage& memoryStorage() { return *m_memory; }
    // Null when the cache has no disk storage.
    DiskStorage* diskStorage() { return m_disk.get(); }

    // Stores `image` in memory (with `memoryExpiration`, else the storage's)
    // and, when `toDisk`, its serialized form on disk. A failed disk write is
    // reported as false; the memory entry stays.
    bool store(const QImage& image, const std::string& key, const std::string& processorIdentifier,
        const CacheSerializer& serializer, bool toDisk = true, std::optional<StorageExpiration> memoryExpiration = std::nullopt);
    // Stores already encoded bytes on disk only.
    bool storeToDisk(const QByteArray& data, const std::string& key, const std::string& processorIdentifier);

    std::optional<QImage> retrieveImageInMemoryCache(const std::string& key, const std::string& processorIdentifier);
    // Reads and decodes the disk entry; an entry that does not decode is
    // removed and counts as a miss.
    std::optional<QImage> retrieveImageInDiskCache(const std::string& key, const std::string& processorIdentifier,
        const CacheSerializer& serializer, double scale, const ImageLimits& limits);
    // The same, with the entry's bytes.
    std::optional<CachedImage> retrieveItemInDiskCache(const std::string& key, const std::string& processorIdentifier,
        const CacheSerializer& serializer, double scale, const ImageLimits& limits);

    CacheType imageCachedType(const std::string& key, const std::string& processorIdentifier);
    void removeImage(const std::string& key, const std::string& processorIdentifier);

private:
    std::unique_ptr<MemoryStorage> m_memory;
    std::unique_ptr<DiskStorage> m_disk;
};

} // namespace ImageDownloader
