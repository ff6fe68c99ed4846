#pragma once

// CacheSerializer: how images are written to and read back from the disk
// cache. `PNGCacheSerializer` writes PNG, whatever the downloaded format.

#include "ImageDownloader/ImageFormat.h"

#include <QByteArray>
#include <QImage>

#include <memory>
#include <optional>

namespace ImageDownloader {

class CacheSerializer {
public:
    virtual ~CacheSerializer() = default;
    // Nothing when the image cannot be encoded.
    virtual std::optional<QByteArray> data(const QImage& image) const = 0;
    // Nothing when the bytes are no image the library accepts.
    virtual std::optional<QImage> image(const QByteArray& data, double scale, const ImageLimits& limits) const = 0;
};

class PNGCacheSerializer final : public CacheSerializer {
public:
    static const std::shared_ptr<const PNGCacheSerializer>& shared();
    std::optional<QByteArray> data(const QImage& image) const override;
    std::optional<QImage> image(const QByteArray& data, double scale, const ImageLimits& limits) const override;
};

} // namespace ImageDownloader
