/*
 * Caches smooth-scaled QImages in a least-recently-used map limited by bytes, keyed by the source
 * image's cacheKey and the target width and height.
 */
#include "ImageDownloader/detail/ScaledImageCache.h"

#include <functional>

namespace ImageDownloader::detail {

std::size_t ScaledImageCache::KeyHash::operator()(const Key& key) const noexcept
{
    std::size_t hash = std::hash<qint64>()(key.image);
    hash ^= std::hash<int>()(key.width) + 0x9e3779b9 + (hash << 6) + (hash >> 2);
    hash ^= std::hash<int>()(key.height) + 0x9e3779b9 + (hash << 6) + (hash >> 2);
    return hash;
}

ScaledImageCache::ScaledImageCache(std::size_t byteLimit)
    : m_images(byteLimit)
{
}

ScaledImageCache& ScaledImageCache::shared()
{
    // 1 MiB: about 70 icons of 60 x 60 pixels.
    static auto* cache = new ScaledImageCache(1 << 20);
    return *cache;
}

QImage ScaledImageCache::scaled(const QImage& image, QSize size)
{
    // A null image, an empty size, or the size the image already has returns the image itself, and
    // nothing is cached.
    if (image.isNull() || size.isEmpty() || image.size() == size)
        return image;
    const Key key { image.cacheKey(), size.width(), size.height() };
    if (auto* found = m_images.find(key))
        return *found;
    QImage result = image.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    // The cost is the scaled copy's bytes, so the limit counts pixels held, not entries.
    m_images.insert(key, result, static_cast<std::size_t>(result.sizeInBytes()));
    return result;
}

} // namespace ImageDownloader::detail
