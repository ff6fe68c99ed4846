#include "ImageDownloader/ImageFormat.h"

#include <QBuffer>
#include <QImageReader>

#include <cstring>

namespace ImageDownloader {

ImageFormat detectImageFormat(const QByteArray& data)
{
    auto startsWith = [&](const char* magic, std::size_t length) {
        return static_cast<std::size_t>(data.size()) >= length && std::memcmp(data.constData(), magic, length) == 0;
    };
    if (startsWith("\x89PNG\r\n\x1a\n", 8))
        return ImageFormat::png;
    if (startsWith("\xff\xd8\xff", 3))
        return ImageFormat::jpeg;
    if (startsWith("GIF87a", 6) || startsWith("GIF89a", 6))
        return ImageFormat::gif;
    return ImageFormat::unknown;
}

static const char* qtFormatName(ImageFormat format)
{
    switch (format) {
    case ImageFormat::png:
        return "png";
    case ImageFormat::jpeg:
        return "jpeg";
    case ImageFormat::gif:
        return "gif";
    case ImageFormat::unknown:
        break;
    }
    return nullptr;
}

std::optional<DecodeFailure> checkImageData(const QByteArray& data, const ImageLimits& limits)
{
    auto format = qtFormatName(detectImageFormat(data));
    if (!format)
        return DecodeFailure { DecodeFailure::Kind::notAnImage, "not a PNG, JPEG or GIF image" };
    QByteArray bytes = data;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, format);
    reader.setDecideFormatFromContent(false);
    QSize size = reader.size();
    if (!size.isValid())
        return DecodeFailure { DecodeFailure::Kind::notAnImage, reader.errorString().toStdString() };
    if (static_cast<std::int64_t>(size.width()) * size.height() > limits.maxPixels)
        return DecodeFailure { DecodeFailure::Kind::tooLarge,
            "image of " + std::to_string(size.width()) + "x" + std::to_string(size.height()) + " pixels" };
    return std::nullopt;
}

std::variant<QImage, DecodeFailure> decodeImage(const QByteArray& data, const ImageLimits& limits, double scale,
    std::optional<QSize> fitPixels)
{
    // Only the three formats icons come in; Qt's other plug-ins (some of them
    // large parsers) never see outside bytes.
    auto format = qtFormatName(detectImageFormat(data));
    if (!format)
        return DecodeFailure { DecodeFailure::Kind::notAnImage, "not a PNG, JPEG or GIF image" };

    QByteArray bytes = data; // shares, no copy
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, format);
    reader.setDecideFormatFromContent(false);
    reader.setAutoTransform(true);
    // Qt's own allocation bound (in MiB) on top of ours: 4 bytes a pixel.
    reader.setAllocationLimit(static_cast<int>(std::max<std::int64_t>(1, limits.maxPixels * 4 / (1024 * 1024) + 1)));

    QSize size = reader.size();
    if (!size.isValid())
        return DecodeFailure { DecodeFailure::Kind::notAnImage, reader.errorString().toStdString() };
    if (static_cast<std::int64_t>(size.width()) * size.height() > limits.maxPixels)
        return DecodeFailure { DecodeFailure::Kind::tooLarge,
            "image of " + std::to_string(size.width()) + "x" + std::to_string(size.height()) + " pixels" };
    if (fitPixels && fitPixels->isValid() && (size.width() > fitPixels->width() || size.height() > fitPixels->height()))
        reader.setScaledSize(size.scaled(*fitPixels, Qt::KeepAspectRatio).expandedTo(QSize(1, 1)));

    QImage image;
    if (!reader.read(&image) || image.isNull())
        return DecodeFailure { DecodeFailure::Kind::notAnImage, reader.errorString().toStdString() };
    image.setDevicePixelRatio(scale);
    return image;
}

} // namespace ImageDownloader
