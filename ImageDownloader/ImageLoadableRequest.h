#pragma once

// ImageLoadableRequest: one icon load, as a value: source, placeholder,
// drawing size and hint, all fixed at construction. The placeholder and the
// hint are shared, not copied.
//
//     ImageLoadableRequest request(URL::fromString("http://127.0.0.1:8080/icons/7.png"),
//         std::nullopt, { 60, 60 }, ImageLoadableHint::roundedIcon());

#include "ImageDownloader/AppIconLoadableResource.h"
#include "ImageDownloader/ImageLoadableResource.h"

namespace ImageDownloader {

class ImageLoadableRequest final : public ImageLoadableResource {
public:
    ImageLoadableRequest(std::optional<platform::foundation::URL> sourceURL, std::optional<Image> placeholder,
        Size boundsSize, HintRef hint);
    // `sourceURL` and `hint` from the resource.
    ImageLoadableRequest(const AppIconLoadableResource& iconResource, std::optional<Image> placeholder,
        Size boundsSize);

    std::optional<platform::foundation::URL> sourceURL() const override { return m_sourceURL; }
    std::optional<Image> placeholder() const override { return m_placeholder; }
    Size boundsSize() const override { return m_boundsSize; }
    HintRef hint() const override { return m_hint; }

private:
    std::optional<platform::foundation::URL> m_sourceURL;
    std::optional<Image> m_placeholder;
    Size m_boundsSize;
    HintRef m_hint;
};

} // namespace ImageDownloader
