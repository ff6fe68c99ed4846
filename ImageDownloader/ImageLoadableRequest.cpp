/*
 * Builds icon load requests, either from their parts or from an app-icon resource, which supplies
 * the URL and the hint.
 */
#include "ImageDownloader/ImageLoadableRequest.h"

#include <cstdlib>

namespace ImageDownloader {

// A null hint becomes the shared none() instance, so hint() is never null and compares equal to
// none().
ImageLoadableRequest::ImageLoadableRequest(std::optional<platform::foundation::URL> sourceURL,
    std::optional<Image> placeholder, Size boundsSize, HintRef hint)
    : m_sourceURL(std::move(sourceURL))
    , m_placeholder(std::move(placeholder))
    , m_boundsSize(boundsSize)
    , m_hint(hint ? std::move(hint) : ImageLoadableHint::none())
{
}

ImageLoadableRequest::ImageLoadableRequest(const AppIconLoadableResource& iconResource,
    std::optional<Image> placeholder, Size boundsSize)
    : ImageLoadableRequest(iconResource.iconURL(), std::move(placeholder), boundsSize, iconResource.hint())
{
}

} // namespace ImageDownloader
