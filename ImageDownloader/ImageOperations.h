#pragma once

// Image operations of icon restyling.
//
// `filtered` gives an image that draws its source through a filter when
// (and each time) it is drawn, in the pixel units of the bitmap it is drawn
// into: a constant border of 1 is one device pixel wide at any scale.
// `resizeImage` draws an image (filtered or not) into a new bitmap of a
// size in points at a scale, smoothly, replacing every pixel.
//
// Safe on any thread; nothing is shared.

#include "ImageDownloader/ImageFilter.h"
#include "ImageDownloader/Size.h"

#include <QImage>
#include <QPainter>

#include <memory>
#include <optional>

namespace ImageDownloader {

class FilteredImage {
public:
    FilteredImage(QImage source, std::shared_ptr<const ImageFilter> filter)
        : m_source(std::move(source))
        , m_filter(std::move(filter))
    {
    }
    // The source's size.
    QSizeF size() const { return m_source.deviceIndependentSize(); }
    bool isValid() const { return !m_source.isNull(); }
    // Draws into `destination` of the painter's bitmap; false without a
    // painter device or one of no pixels, and then nothing is drawn.
    bool draw(QPainter& painter, const QRectF& destination) const;

private:
    QImage m_source;
    std::shared_ptr<const ImageFilter> m_filter;
};

FilteredImage filtered(const QImage& image, std::shared_ptr<const ImageFilter> filter);

// A new image of `size` points at `scale` (pixels size x scale, device pixel
// ratio `scale`); nothing for an invalid source or an empty size.
std::optional<QImage> resizeImage(const QImage& image, Size size, double scale);
std::optional<QImage> resizeImage(const FilteredImage& image, Size size, double scale);

} // namespace ImageDownloader
