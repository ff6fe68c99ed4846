#pragma once

// ImageLoadableResource: what an icon load needs to know; any type may
// describe an icon by implementing it. `ImageLoadableRequest` is the value
// form every load of the module takes.

#include "ImageDownloader/Image.h"
#include "ImageDownloader/ImageLoadableHint.h"
#include "ImageDownloader/Size.h"
#include "platform/foundation/URL.h"

#include <optional>

namespace ImageDownloader {

class ImageLoadableResource {
public:
    virtual ~ImageLoadableResource() = default;

    // Where the image is fetched from; absent: nothing is fetched.
    virtual std::optional<platform::foundation::URL> sourceURL() const = 0;
    // Shown until the image arrives.
    virtual std::optional<Image> placeholder() const = 0;
    // Points; zero in both dimensions: the image is used as delivered.
    virtual Size boundsSize() const = 0;
    virtual HintRef hint() const = 0;
};

} // namespace ImageDownloader
