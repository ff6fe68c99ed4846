#include "ImageDownloader/ImageProcessor.h"

#include "platform/foundation/DoubleDescription.h"

#include <cmath>

namespace ImageDownloader {

std::string cacheKey(const std::string& sourceKey, const std::string& processorIdentifier)
{
    return processorIdentifier.empty() ? sourceKey : sourceKey + "@" + processorIdentifier;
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
    static const auto* instance = new std::shared_ptr<const DefaultImageProcessor>(std::make_shared<DefaultImageProcessor>());
    return *instance;
}

std::optional<QImage> DefaultImageProcessor::process(const ProcessItem& item, const ProcessingContext& context) const
{
    return decodeForProcessing(item, context);
}

std::string DownsamplingImageProcessor::identifier() const
{
    return "com.brivel.ImageDownloader.DownsamplingImageProcessor(" + platform::foundation::doubleDescription(m_size.width)
        + ", " + platform::foundation::doubleDescription(m_size.height) + ")";
}

std::optional<QImage> DownsamplingImageProcessor::process(const ProcessItem& item, const ProcessingContext& context) const
{
    QSize fit(std::max(1, static_cast<int>(std::lround(m_size.width * context.scaleFactor))),
        std::max(1, static_cast<int>(std::lround(m_size.height * context.scaleFactor))));
    if (auto data = std::get_if<QByteArray>(&item)) {
        auto decoded = decodeImage(*data, context.limits, context.scaleFactor, fit);
        if (auto image = std::get_if<QImage>(&decoded))
            return std::move(*image);
        return std::nullopt;
    }
    const auto& image = std::get<QImage>(item);
    if (image.width() <= fit.width() && image.height() <= fit.height())
        return image;
    QImage scaled = image.scaled(fit, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    scaled.setDevicePixelRatio(context.scaleFactor);
    return scaled;
}

} // namespace ImageDownloader
