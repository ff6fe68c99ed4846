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

#include <QImage>

#include <cstddef>
#include <list>
#include <unordered_map>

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

    std::size_t byteCount() const { return m_bytes; }
    std::size_t count() const { return m_entries.size(); }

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
    struct Entry {
        Key key;
        QImage image;
    };

    const std::size_t m_byteLimit;
    std::size_t m_bytes = 0;
    std::list<Entry> m_entries; // most recently used first
    std::unordered_map<Key, std::list<Entry>::iterator, KeyHash> m_index;
};

} // namespace ImageDownloader::detail
