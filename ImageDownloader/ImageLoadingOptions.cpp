/*
 * Turns an icon request into the image library's option list. It takes the scale from the screens
 * and picks a processor from the request's bounds and hint. It adds memory expiry and the
 * processor after the five fixed options. Hints are compared as shared pointers, so only the
 * shared instances have any effect.
 */
#include "ImageDownloader/ImageLoadingOptions.h"

#include "ImageDownloader/RoundedIconImageProcessor.h"
#include "ImageDownloader/SharedImageCache.h"

#include "platform/foundation/UUID.h"

#include <QGuiApplication>
#include <QScreen>

#include <QThread>

#include <algorithm>
#include <atomic>

namespace ImageDownloader {

// Scales below 2.0 are ignored: screens at 1.0 and 3.0 give 3.0, while screens at 1.0 only, or no
// screens, give 2.0.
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
    // The screen list may be read on the GUI thread only; other threads get
    // the factor computed there last (2.0 before the first time).
    static std::atomic<double> lastOnGUIThread { 2.0 };
    auto* application = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    if (!application || application->thread() != QThread::currentThread())
        return lastOnGUIThread.load();
    std::vector<double> scales;
    for (auto* screen : QGuiApplication::screens())
        scales.push_back(screen->devicePixelRatio());
    double factor = imageScaleFactor(scales);
    lastOnGUIThread.store(factor);
    return factor;
}

// Takes the last path component after dropping trailing slashes, so "/icons/7.png/" gives "7.png"
// and "/" alone gives "/". "//" trims to "/" and, like an empty or absent path, falls back to a
// new random UUID, so such icons never share an id.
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
    // Any other hint gets plain downsampling, including a new hint whose raw value equals a shared
    // instance's.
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
    // Only the shared noRAMCache instance adds this; a combined set that contains it does not.
    if (request.hint() == ImageLoadableHint::noRAMCache())
        options.push_back(Option::MemoryCacheExpiration { StorageExpiration::expired() });
    // Zero bounds give no processor, so the image is used and cached unprocessed.
    if (auto processor = iconProcessor(request))
        options.push_back(Option::Processor { std::move(processor) });
    return options;
}

} // namespace ImageDownloader
