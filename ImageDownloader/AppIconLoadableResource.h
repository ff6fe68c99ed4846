#pragma once

// AppIconLoadableResource: an application's icon as callers of other
// runtimes describe it; `ImageLoadableRequest` is built from it with a
// placeholder and a size.

#include "ImageDownloader/ImageLoadableHint.h"
#include "platform/foundation/URL.h"

#include <optional>

namespace ImageDownloader {

class AppIconLoadableResource {
public:
    virtual ~AppIconLoadableResource() = default;

    virtual std::optional<platform::foundation::URL> iconURL() const = 0;
    virtual HintRef hint() const = 0;
};

} // namespace ImageDownloader
