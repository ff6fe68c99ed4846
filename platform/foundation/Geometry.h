#pragma once

// CGPoint, CGSize, CGRect: points, sizes and rectangles in points, as the
// desktop reports window and element geometry.
//
// Plain values with no coordinate system of their own: the layer that hands
// one out says which it is in (the accessibility and workspace layers use the
// desktop's: origin at the top-left corner of the primary screen, y growing
// downwards).
//
//     CGRect frame { { 100, 50 }, { 1000, 700 } };
//     double bottom = frame.maxY(); // 750

namespace platform::foundation {

struct CGPoint {
    double x = 0;
    double y = 0;

    bool operator==(const CGPoint&) const = default;
};

struct CGSize {
    double width = 0;
    double height = 0;

    bool operator==(const CGSize&) const = default;
};

struct CGRect {
    CGPoint origin;
    CGSize size;

    double minX() const { return origin.x; }
    double minY() const { return origin.y; }
    double maxX() const { return origin.x + size.width; }
    double maxY() const { return origin.y + size.height; }

    bool operator==(const CGRect&) const = default;
};

} // namespace platform::foundation
