/*
 * Implements the processors' shared helpers and the two stock processors. `boundsInPixels` turns
 * point bounds into a pixel box, which the downsampling processor uses to decode bytes straight at
 * that size or to shrink a decoded image. `cacheKey` joins a source key with a processor
 * identifier, so the identifiers built here decide which results share a cache entry.
 */
#include "ImageDownloader/ImageProcessor.h"

#include "platform/foundation/DoubleDescription.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace ImageDownloader {

// An empty identifier, as the default processor gives, keeps the bare source key; otherwise a key
// "k" with identifier "id" becomes "k@id".
std::string cacheKey(const std::string& sourceKey, const std::string& processorIdentifier)
{
    return processorIdentifier.empty() ? sourceKey : sourceKey + "@" + processorIdentifier;
}

std::optional<QSize> boundsInPixels(Size size, const ProcessingContext& context)
{
    // At scale 2, 60 points give 120 and 0.2 points round to 0, then are raised to 1. A zero side
    // gives 0, and -1 or NaN give nothing. The finiteness test runs first, so 0 points at an
    // infinite scale (NaN pixels) also give nothing.
    auto side = [&](double points) -> std::optional<int> {
        double pixels = points * context.scaleFactor;
        if (!std::isfinite(pixels) || pixels < 0)
            return std::nullopt;
        if (points == 0)
            return 0;
        return static_cast<int>(
            std::clamp(std::round(pixels), 1.0, static_cast<double>(std::numeric_limits<int>::max())));
    };
    auto width = side(size.width);
    auto height = side(size.height);
    if (!width || !height)
        return std::nullopt;
    return QSize(*width, *height);
}

bool exceedsPixelLimit(QSize pixels, const ProcessingContext& context)
{
    // Multiplied as doubles so that two large int sides cannot overflow; a 0 x 5000 image counts
    // as 5000 pixels.
    return static_cast<double>(std::max(pixels.width(), 1)) * std::max(pixels.height(), 1)
        > static_cast<double>(context.limits.maxPixels);
}

std::optional<QImage> decodeForProcessing(const ProcessItem& item, const ProcessingContext& context)
{
    if (auto image = std::get_if<QImage>(&item))
        return *image;
    auto decoded = decodeImage(std::get<QByteArray>(item), context.limits, context.scaleFactor);
    if (auto image = std::get_if<QImage>(&decoded))
        return std::move(*image);
    return std::nullopt;
}

const std::shared_ptr<const DefaultImageProcessor>& DefaultImageProcessor::shared()
{
    // Allocated once and never deleted, so the returned reference stays usable for the rest of the
    // process, also while statics are destroyed.
    static const auto* instance = new std::shared_ptr<const DefaultImageProcessor>(std::make_shared<DefaultImageProcessor>());
    return *instance;
}

std::optional<QImage> DefaultImageProcessor::process(const ProcessItem& item, const ProcessingContext& context) const
{
    return decodeForProcessing(item, context);
}

std::string DownsamplingImageProcessor::identifier() const
{
    // Both sides enter the identifier, so two bounds of different sizes never share a cache entry.
    return "com.brivel.ImageDownloader.DownsamplingImageProcessor(" + platform::foundation::doubleDescription(m_size.width)
        + ", " + platform::foundation::doubleDescription(m_size.height) + ")";
}

std::optional<QImage> DownsamplingImageProcessor::process(const ProcessItem& item, const ProcessingContext& context) const
{
    auto box = boundsInPixels(m_size, context);
    if (!box)
        return std::nullopt;
    // Bytes are decoded straight into the box, never at full size first. An already decoded image
    // is scaled instead, and one that already fits comes back with its own pixels and ratio.
    if (auto data = std::get_if<QByteArray>(&item)) {
        auto decoded = decodeImage(*data, context.limits, context.scaleFactor, *box);
        if (auto image = std::get_if<QImage>(&decoded))
            return std::move(*image);
        return std::nullopt;
    }
    const auto& image = std::get<QImage>(item);
    auto fitted = fittedPixelSize(image.size(), *box);
    if (fitted == image.size())
        return image;
    QImage scaled = image.scaled(fitted, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    scaled.setDevicePixelRatio(context.scaleFactor);
    return scaled;
}

} // namespace ImageDownloader
