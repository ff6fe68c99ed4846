#pragma once

// Image: a decoded image as the module hands it out. It wraps a `QImage`
// (implicitly shared, so copies are cheap) whose device pixel ratio says how
// many pixels make a point; a null image never leaves the module.
//
// Immutable; copies may be read on any thread.
//
//     Image icon(QImage(":/icon.png"));
//     icon.size();      // in points
//     icon.qImage();    // for painting inside the module's widgets

#include "ImageDownloader/Size.h"

#include <QImage>

namespace ImageDownloader {

class Image {
public:
    explicit Image(QImage image)
        : m_image(std::move(image))
    {
    }

    const QImage& qImage() const { return m_image; }
    int pixelWidth() const { return m_image.width(); }
    int pixelHeight() const { return m_image.height(); }
    double scale() const { return m_image.devicePixelRatio(); }
    // The size in points: pixels divided by the scale.
    Size size() const { return { m_image.width() / scale(), m_image.height() / scale() }; }
    // Same pixels: true for copies of one image.
    bool isSameImage(const Image& other) const { return m_image.cacheKey() == other.m_image.cacheKey(); }

private:
    QImage m_image;
};

} // namespace ImageDownloader
