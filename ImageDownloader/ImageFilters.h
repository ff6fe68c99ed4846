#pragma once

// ImageFilters: the filter model of icon restyling: lengths that are
// constant or a fraction of a reference size, insets, and `StylizeIcon`,
// which shrinks an icon inside insets, clips it to a rounded rectangle and
// draws a thin border inside that rectangle.
//
//     ImageFilters::StylizeIcon style(ImageFilters::FilterValue::relative(0.23, ImageFilters::Axis::vertical),
//         ImageFilters::Insets(ImageFilters::FilterValue::relative(0.1, ImageFilters::Axis::vertical)),
//         ImageFilters::Border { 1, QColor(0, 0, 0, 26) });
//
// Filters are immutable and may be used on any thread.

#include "ImageDownloader/ImageFilter.h"
#include "ImageDownloader/ResourceBundle.h"

#include <QColor>
#include <QSizeF>

#include <memory>
#include <optional>

namespace ImageDownloader::ImageFilters {

enum class Axis { horizontal, vertical };

// A length: a constant, or a fraction of a reference size's width
// (horizontal) or height (vertical).
struct FilterValue {
    enum class Kind { constant, relative };
    Kind kind = Kind::constant;
    double value = 0;
    Axis axis = Axis::horizontal;

    FilterValue() = default;
    // A bare number is a constant; a floating-point one is taken as a 32-bit float.
    FilterValue(int constant)
        : value(constant)
    {
    }
    FilterValue(double constant)
        : value(static_cast<double>(static_cast<float>(constant)))
    {
    }
    static FilterValue constantValue(double value) { return FilterValue(Kind::constant, value, Axis::horizontal); }
    static FilterValue relative(double fraction, Axis axis) { return FilterValue(Kind::relative, fraction, axis); }

    double resolved(const QSizeF& reference) const;
    bool operator==(const FilterValue&) const = default;

private:
    FilterValue(Kind kind, double value, Axis axis)
        : kind(kind)
        , value(value)
        , axis(axis)
    {
    }
};

struct Insets {
    FilterValue top, left, bottom, right;

    Insets(FilterValue top, FilterValue left, FilterValue bottom, FilterValue right)
        : top(top)
        , left(left)
        , bottom(bottom)
        , right(right)
    {
    }
    Insets(FilterValue horizontal, FilterValue vertical, int /*tag: horizontal, vertical*/)
        : top(vertical)
        , left(horizontal)
        , bottom(vertical)
        , right(horizontal)
    {
    }
    explicit Insets(FilterValue all)
        : Insets(all, all, all, all)
    {
    }
    static Insets symmetric(FilterValue horizontal, FilterValue vertical) { return Insets(horizontal, vertical, 0); }
};

struct Border {
    FilterValue width;
    QColor color;
};

class StylizeIcon final : public ImageFilter {
public:
    StylizeIcon(FilterValue cornerRadius, Insets insets, std::optional<Border> border)
        : m_cornerRadius(cornerRadius)
        , m_insets(insets)
        , m_border(std::move(border))
    {
    }

    const FilterValue& cornerRadius() const { return m_cornerRadius; }
    const Insets& insets() const { return m_insets; }
    const std::optional<Border>& border() const { return m_border; }

    // Antialiasing on; draws the image into the rounded inner rectangle
    // (left, top, width - left - right, height - top - bottom) of `rect`'s
    // size (its origin does not enter), clipped to the rounded corners; then
    // the border, exactly its width wide, just inside the rounded edge.
    // Leaves the clip to the rounded rectangle in force.
    void draw(QPainter& painter, const QImage& image, const QRectF& rect) const override;

    // What `draw` paints into a bitmap of `pixelSize` pixels whose units are
    // pixels, as a new image of that size.
    QImage render(const QImage& image, const QSizeF& pixelSize) const;

    // The rounded rectangle that `draw` clips to, and its corner radius.
    QRectF innerRect(const QSizeF& size) const;
    double resolvedCornerRadius(const QSizeF& size) const;

private:
    FilterValue m_cornerRadius;
    Insets m_insets;
    std::optional<Border> m_border;
};

// The rounded-icon style: radius 0.23 of the inner height, insets 0.1 of the
// height on every side, a 1-unit border of the bundle's colour
// "dynamicInversed10AlphaColor", or black at alpha 0.1 without it.
std::shared_ptr<const StylizeIcon> makeRoundedIcon(const std::optional<ResourceBundle>& bundle);
// The shared rounded-icon filter, made once from the module's bundle.
const std::shared_ptr<const StylizeIcon>& roundedIcon();

} // namespace ImageDownloader::ImageFilters
