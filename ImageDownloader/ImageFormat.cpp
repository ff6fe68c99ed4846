#include "ImageDownloader/ImageFormat.h"

#include <QBuffer>
#include <QImageReader>

#include <cstring>
#include <limits>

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

// The decoder for `data`: the three icon formats, and BMP, which Qt reads in
// its core library (no plug-in). A BMP is delivered as an image of no known
// format.
static const char* qtFormatName(const QByteArray& data)
{
    switch (detectImageFormat(data)) {
    case ImageFormat::png:
        return "png";
    case ImageFormat::jpeg:
        return "jpeg";
    case ImageFormat::gif:
        return "gif";
    case ImageFormat::unknown:
        break;
    }
    if (data.startsWith("BM"))
        return "bmp";
    return nullptr;
}

namespace {

// A reader over `data` that accepts only the formats above, so Qt's
// plug-ins (some of them large parsers) never see outside bytes.
class BoundedReader {
public:
    BoundedReader(const QByteArray& data, const ImageLimits& limits)
        : m_bytes(data) // shares, no copy
        , m_buffer(&m_bytes)
        , m_limits(limits)
    {
        m_buffer.open(QIODevice::ReadOnly);
        if (auto format = qtFormatName(data)) {
            m_reader.setDevice(&m_buffer);
            m_reader.setFormat(format);
            m_reader.setDecideFormatFromContent(false);
            m_reader.setAutoTransform(true);
            // Qt's own allocation bound (in MiB) on top of ours: 4 bytes a pixel.
            m_reader.setAllocationLimit(static_cast<int>(limits.maxPixels * 4 / (1024 * 1024) + 1));
            m_known = true;
        }
    }

    // The failure for a format or size that is refused, from the header alone.
    std::optional<DecodeFailure> check()
    {
        if (!m_known)
            return DecodeFailure { DecodeFailure::Kind::notAnImage, "not a PNG, JPEG, GIF or BMP image" };
        m_size = m_reader.size();
        if (!m_size.isValid())
            return DecodeFailure { DecodeFailure::Kind::notAnImage, m_reader.errorString().toStdString() };
        if (static_cast<std::int64_t>(m_size.width()) * m_size.height() > m_limits.maxPixels)
            return DecodeFailure { DecodeFailure::Kind::tooLarge,
                "image of " + std::to_string(m_size.width()) + "x" + std::to_string(m_size.height()) + " pixels" };
        return std::nullopt;
    }

    QSize size() const { return m_size; }
    QImageReader& reader() { return m_reader; }

private:
    QByteArray m_bytes;
    QBuffer m_buffer;
    QImageReader m_reader;
    const ImageLimits& m_limits;
    QSize m_size;
    bool m_known = false;
};

} // namespace

std::optional<DecodeFailure> checkImageData(const QByteArray& data, const ImageLimits& limits)
{
    return BoundedReader(data, limits).check();
}

QSize fittedPixelSize(QSize source, QSize box)
{
    constexpr int kFree = std::numeric_limits<int>::max();
    QSize bound(box.width() > 0 ? box.width() : kFree, box.height() > 0 ? box.height() : kFree);
    if (source.width() <= bound.width() && source.height() <= bound.height())
        return source;
    return source.scaled(bound, Qt::KeepAspectRatio).expandedTo(QSize(1, 1));
}

std::variant<QImage, DecodeFailure> decodeImage(const QByteArray& data, const ImageLimits& limits, double scale,
    std::optional<QSize> fitPixels)
{
    BoundedReader bounded(data, limits);
    if (auto failure = bounded.check())
        return *failure;
    auto size = bounded.size();
    auto& reader = bounded.reader();
    if (fitPixels) {
        if (auto fitted = fittedPixelSize(size, *fitPixels); fitted != size)
            reader.setScaledSize(fitted);
    }

    QImage image;
    if (!reader.read(&image) || image.isNull())
        return DecodeFailure { DecodeFailure::Kind::notAnImage, reader.errorString().toStdString() };
    image.setDevicePixelRatio(scale);
    return image;
}

} // namespace ImageDownloader
