#include "ImageDownloader/ImageLoadingOptions.h"

#include "ImageDownloader/RoundedIconImageProcessor.h"
#include "ImageDownloader/SharedImageCache.h"

#include "platform/foundation/UUID.h"

#include <QGuiApplication>
#include <QScreen>

#include <algorithm>

namespace ImageDownloader {

double imageScaleFactor(const std::vector<double>& screenScales)
{
    double result = 2.0;
    for (double scale : screenScales) {
        if (scale >= 2.0)
            result = std::max(result, scale);
    }
    return result;
}

double imageScaleFactor()
{
    std::vector<double> scales;
    // Screens are only known to a GUI application, and only on its thread.
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        for (auto* screen : QGuiApplication::screens())
            scales.push_back(screen->devicePixelRatio());
    }
    return imageScaleFactor(scales);
}

static std::string iconID(const ImageLoadableResource& request)
{
    if (auto url = request.sourceURL()) {
        auto path = url->path();
        if (path == "/")
            return "/";
        auto trimmed = path;
        while (trimmed.size() > 1 && trimmed.back() == '/')
            trimmed.pop_back();
        if (!trimmed.empty() && trimmed != "/") {
            auto slash = trimmed.rfind('/');
            return slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
        }
    }
    return platform::foundation::UUID::random().uuidString();
}

std::shared_ptr<const ImageProcessor> iconProcessor(const ImageLoadableResource& request)
{
    auto size = request.boundsSize();
    if (size.isZero())
        return nullptr;
    auto hint = request.hint();
    if (hint == ImageLoadableHint::none())
        return std::make_shared<DownsamplingImageProcessor>(size);
    if (hint == ImageLoadableHint::roundedIcon())
        return std::make_shared<RoundedIconImageProcessor>(iconID(request), size);
    return std::make_shared<DownsamplingImageProcessor>(size);
}

LoadOptions imageLoadingOptions(const ImageLoadableResource& request)
{
    LoadOptions options {
        Option::ScaleFactor { imageScaleFactor() },
        Option::TargetCache { sharedImageCache() },
        Option::CacheOriginalImage {},
        Option::CallbackQueue { CallbackQueueKind::mainCurrentOrAsync },
        Option::CacheSerializer { PNGCacheSerializer::shared() },
    };
    if (request.hint() == ImageLoadableHint::noRAMCache())
        options.push_back(Option::MemoryCacheExpiration { StorageExpiration::expired() });
    if (auto processor = iconProcessor(request))
        options.push_back(Option::Processor { std::move(processor) });
    return options;
}

} // namespace ImageDownloader
