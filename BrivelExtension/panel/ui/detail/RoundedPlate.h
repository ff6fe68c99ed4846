#pragma once

// RoundedPlate: a rounded rectangle in one colour, with an optional 1-pixel
// border along its outline of which only the inner half shows (the outline
// is also the clip), painted at any height.
//
// Filling and stroking an antialiased rounded path as tall as the panel
// costs milliseconds (Qt even hands such fills to its thread pool), and the
// panel changes its height with every row count. All rows between the
// corners are alike, so the plate renders itself once at the smallest height
// that holds every distinct row, for its width and the device's pixel ratio,
// and paints any height by copying the corners, stretching the edges of one
// middle row and filling between them. The result equals painting the path
// directly (`paintDirectly`).
//
//     detail::RoundedPlate background({ .radius = 20, .fill = colour, .border = line });
//     background.paint(painter, rect()); // in a paintEvent
//
// GUI thread only.

#include <QColor>
#include <QImage>
#include <QPixmap>
#include <QRect>

class QPainter;

namespace BrivelExtension::detail {

struct RoundedPlateStyle {
    double radius = 0;
    QColor fill;
    QColor border; // invalid: no border
};

class RoundedPlate {
public:
    explicit RoundedPlate(RoundedPlateStyle style);

    // Paints the plate filling `rect`, in the painter's logical coordinates,
    // at the pixel ratio of the painter's device.
    void paint(QPainter& painter, const QRect& rect);

    // The same drawn as a path, at any size; what `paint` reproduces.
    static void paintDirectly(QPainter& painter, const QRectF& rect, const RoundedPlateStyle& style);

private:
    // Device rows at the top (and bottom) that differ from the middle ones.
    int capRows(qreal ratio) const;
    void render(int width, qreal ratio);

    RoundedPlateStyle m_style;
    QPixmap m_rendering; // 2 caps and one middle row, for m_width at its ratio
    int m_width = -1;
    // The middle row's columns of plain fill, in device pixels.
    int m_interiorLeft = 0;
    int m_interiorRight = 0;
};

} // namespace BrivelExtension::detail
