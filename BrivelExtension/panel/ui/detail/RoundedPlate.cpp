#include "BrivelExtension/panel/ui/detail/RoundedPlate.h"

#include <QPaintDevice>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace BrivelExtension::detail {

namespace {

constexpr int kBandRows = 64;

} // namespace

RoundedPlate::RoundedPlate(RoundedPlateStyle style)
    : m_style(std::move(style))
{
}

void RoundedPlate::paintDirectly(QPainter& painter, const QRectF& rect, const RoundedPlateStyle& style)
{
    QPainterPath outline;
    outline.addRoundedRect(rect, style.radius, style.radius);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    if (!style.border.isValid()) {
        painter.fillPath(outline, style.fill);
    } else {
        painter.setClipPath(outline, Qt::IntersectClip);
        painter.fillRect(rect, style.fill);
        // The border's centre line follows the clip, so its inner half shows.
        painter.setPen(QPen(style.border, 1));
        painter.drawPath(outline);
    }
    painter.restore();
}

int RoundedPlate::capRows(qreal ratio) const
{
    // The corner arcs end `radius` from the edge and the border reaches half
    // a pixel beyond its path; one row more keeps antialiasing out of the
    // middle.
    return static_cast<int>(std::ceil((m_style.radius + 1) * ratio)) + 1;
}

void RoundedPlate::paint(QPainter& painter, const QRect& rect)
{
    const qreal ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    const int cap = capRows(ratio);
    const int deviceHeight = static_cast<int>(std::lround(rect.height() * ratio));
    if (deviceHeight < 2 * cap + 1) {
        paintDirectly(painter, rect, m_style);
        return;
    }
    if (m_width != rect.width() || m_rendering.devicePixelRatio() != ratio) {
        render(rect.width(), ratio);
        m_width = rect.width();
    }
    // Source rectangles are in the rendering's device pixels, targets in
    // logical ones; nearest sampling copies the rows unchanged. Between its
    // edges the middle row is the fill alone, which a solid fill paints
    // faster than any copy.
    const int sourceWidth = m_rendering.width();
    const qreal capHeight = cap / ratio;
    const QRectF target(rect);
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.drawPixmap(QRectF(target.left(), target.top(), target.width(), capHeight), m_rendering,
        QRectF(0, 0, sourceWidth, cap));
    // In bands: Qt hands a blend of more than about 96 rows to its thread
    // pool and waits for it, and waking those threads costs more than the
    // blend, far more on a busy machine.
    const int middleRows = deviceHeight - 2 * cap;
    for (int row = 0; row < middleRows; row += kBandRows) {
        const qreal top = target.top() + (cap + row) / ratio;
        const qreal height = std::min(kBandRows, middleRows - row) / ratio;
        painter.drawPixmap(QRectF(target.left(), top, m_interiorLeft / ratio, height), m_rendering,
            QRectF(0, cap, m_interiorLeft, 1));
        painter.fillRect(
            QRectF(target.left() + m_interiorLeft / ratio, top, (m_interiorRight - m_interiorLeft) / ratio, height),
            m_style.fill);
        painter.drawPixmap(QRectF(target.left() + m_interiorRight / ratio, top,
                               (sourceWidth - m_interiorRight) / ratio, height),
            m_rendering, QRectF(m_interiorRight, cap, sourceWidth - m_interiorRight, 1));
    }
    painter.drawPixmap(QRectF(target.left(), target.bottom() - capHeight, target.width(), capHeight), m_rendering,
        QRectF(0, cap + 1, sourceWidth, cap));
    painter.restore();
}

void RoundedPlate::render(int width, qreal ratio)
{
    const int cap = capRows(ratio);
    const int deviceWidth = static_cast<int>(std::lround(width * ratio));
    QImage rendering(deviceWidth, 2 * cap + 1, QImage::Format_ARGB32_Premultiplied);
    rendering.setDevicePixelRatio(ratio);
    rendering.fill(Qt::transparent);
    {
        QPainter painter(&rendering);
        paintDirectly(painter, QRectF(0, 0, width, (2 * cap + 1) / ratio), m_style);
    }
    // The run of plain fill around the middle row's centre.
    const auto* row = reinterpret_cast<const QRgb*>(rendering.constScanLine(cap));
    const QRgb fill = row[deviceWidth / 2];
    m_interiorLeft = deviceWidth / 2;
    while (m_interiorLeft > 0 && row[m_interiorLeft - 1] == fill)
        --m_interiorLeft;
    m_interiorRight = deviceWidth / 2;
    while (m_interiorRight < deviceWidth && row[m_interiorRight] == fill)
        ++m_interiorRight;
    m_rendering = QPixmap::fromImage(std::move(rendering));
}

} // namespace BrivelExtension::detail
