#pragma once

// ScaledImageCache: smooth-scaled copies of images for painting them at a
// size other than their own (a 2x icon on a 1x screen), so that painting an
// icon again, in the same view or in another one, does not scale it again.
//
// An entry is found by the image's identity (`QImage::cacheKey`, which
// changes when an image is modified) and the size in device pixels. The
// least recently used entries go once their bytes pass the limit, so the
// cache holds about the icons on screen and those shown just before.
//
//     QImage shown = ScaledImageCache::shared().scaled(icon, QSize(60, 60));
//
// GUI thread only, as painting.

#include "platform/foundation/LeastRecentlyUsed.h"

#include <QImage>

#include <cstddef>

namespace ImageDownloader::detail {

class ScaledImageCache {
public:
    explicit ScaledImageCache(std::size_t byteLimit);
    ScaledImageCache(const ScaledImageCache&) = delete;
    ScaledImageCache& operator=(const ScaledImageCache&) = delete;

    // The one the image views paint from: room for the icons of a few panels.
    static ScaledImageCache& shared();

    // `image` scaled smoothly to exactly `size` pixels, from the cache when
    // it was scaled to that size before.
    QImage scaled(const QImage& image, QSize size);

    std::size_t byteCount() const { return m_images.cost(); }
    std::size_t count() const { return m_images.count(); }

private:
    struct Key {
        qint64 image;
        int width;
        int height;
        bool operator==(const Key&) const = default;
    };
    struct KeyHash {
        std::size_t operator()(const Key& key) const noexcept;
    };

    platform::foundation::LeastRecentlyUsed<Key, QImage, KeyHash> m_images; // by bytes
};

} // namespace ImageDownloader::detail
