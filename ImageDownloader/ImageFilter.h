#pragma once

// ImageFilter: a restyling of an image, drawn into a rectangle of the
// painter's current coordinates. `draw` may leave state (such as a clip) in
// the painter; callers that need it back save and restore around it.

#include <QImage>
#include <QPainter>
#include <QRectF>

namespace ImageDownloader {

class ImageFilter {
public:
    virtual ~ImageFilter() = default;
    virtual void draw(QPainter& painter, const QImage& image, const QRectF& rect) const = 0;
};

// With a filter: the filter's drawing. Without one: the image drawn
// unchanged into the whole rectangle, origin included.
void draw(const ImageFilter* filter, QPainter& painter, const QImage& image, const QRectF& rect);

} // namespace ImageDownloader
