#pragma once

// RoundedIconImageProcessor: redraws an icon rounded, with its border, at a
// size in points (at the load's scale factor). Its identifier carries the
// size and the icon's id, so each size and icon is cached apart:
// "com.brivel.IosOnlyIconProcessor.width:60.0.height:60.0.id:app.png".
//
// Stateless: runs on the library's processing threads, several at once.

#include "ImageDownloader/ImageProcessor.h"
#include "ImageDownloader/Size.h"

#include <string>

namespace ImageDownloader {

class RoundedIconImageProcessor final : public ImageProcessor {
public:
    RoundedIconImageProcessor(const std::string& id, Size size);

    std::string identifier() const override { return m_identifier; }
    Size size() const { return m_size; }
    // Decodes bytes (nothing when they are no image), draws them through the
    // rounded-icon filter, resizes to `size`; a zero side of `size` follows
    // the image's shape. Nothing, too, for a size that `boundsInPixels`
    // refuses or that has more pixels than the context's limits allow: the
    // result is as large as `size` says.
    std::optional<QImage> process(const ProcessItem& item, const ProcessingContext& context) const override;

private:
    std::string m_identifier;
    Size m_size;
};

} // namespace ImageDownloader
