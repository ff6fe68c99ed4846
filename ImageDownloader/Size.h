#pragma once

// Size: a width and a height in points, as icon requests and processors
// state the size at which an image will be drawn.

namespace ImageDownloader {

struct Size {
    double width = 0;
    double height = 0;

    // Both dimensions zero: the image is used as delivered.
    bool isZero() const { return width == 0 && height == 0; }
    bool operator==(const Size&) const = default;
};

} // namespace ImageDownloader
