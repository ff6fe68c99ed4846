#include "ImageDownloader/CacheSerializer.h"

#include <QBuffer>

namespace ImageDownloader {

const std::shared_ptr<const PNGCacheSerializer>& PNGCacheSerializer::shared()
{
    static const auto* instance = new std::shared_ptr<const PNGCacheSerializer>(std::make_shared<PNGCacheSerializer>());
    return *instance;
}

std::optional<QByteArray> PNGCacheSerializer::data(const QImage& image) const
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // Compression 1 of 0..9 (Qt's quality 90): cached icons are read far more
    // often than written, and a fast write keeps the processing threads free.
    if (image.isNull() || !image.save(&buffer, "png", 90))
        return std::nullopt;
    return bytes;
}

std::optional<QImage> PNGCacheSerializer::image(const QByteArray& data, double scale, const ImageLimits& limits) const
{
    auto decoded = decodeImage(data, limits, scale);
    if (auto image = std::get_if<QImage>(&decoded))
        return std::move(*image);
    return std::nullopt;
}

} // namespace ImageDownloader
