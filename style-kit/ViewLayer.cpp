#include "style-kit/ViewLayer.h"

#include <QEvent>
#include <QPainter>
#include <QPainterPath>
#include <QRegion>
#include <QWidget>

namespace BrivelUIKit {

namespace {

QPainterPath roundedPath(const QRectF& bounds, qreal radius)
{
    QPainterPath path;
    // Qt clamps the radius to half of each side and draws a plain rectangle for
    // zero or less, which is how a layer treats such radii.
    path.addRoundedRect(bounds, radius, radius);
    return path;
}

} // namespace

ViewLayer::ViewLayer(QWidget& view)
    : QObject(&view)
{
    view.installEventFilter(this);
}

void ViewLayer::makeLayerBacked(QWidget& view)
{
    if (!isLayerBacked(view))
        new ViewLayer(view); // owned by the widget as its child
}

bool ViewLayer::isLayerBacked(const QWidget& view)
{
    return layer(view) != nullptr;
}

ViewLayer* ViewLayer::layer(const QWidget& view)
{
    return view.findChild<ViewLayer*>(QString(), Qt::FindDirectChildrenOnly);
}

QWidget& ViewLayer::view() const
{
    return *static_cast<QWidget*>(parent());
}

void ViewLayer::setBackgroundColor(const QColor& color)
{
    m_backgroundColor = color;
    view().update();
}

void ViewLayer::setCornerRadius(qreal radius)
{
    m_cornerRadius = radius;
    updateMask();
    view().update();
}

void ViewLayer::setMasksToBounds(bool masks)
{
    m_masksToBounds = masks;
    updateMask();
    view().update();
}

bool ViewLayer::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == parent()) {
        // The widget has not painted yet when its paint event reaches the
        // filter, so the layer ends up underneath, as a backing layer should.
        if (event->type() == QEvent::Paint)
            paintBackground();
        else if (event->type() == QEvent::Resize)
            updateMask();
    }
    return false;
}

void ViewLayer::paintBackground()
{
    if (!m_backgroundColor.isValid())
        return;
    QPainter painter(&view());
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(roundedPath(QRectF(view().rect()), m_cornerRadius), m_backgroundColor);
}

void ViewLayer::updateMask()
{
    QWidget& widget = view();
    // Widgets are clipped to their rectangle anyway, so only rounded corners need a mask.
    if (m_masksToBounds && m_cornerRadius > 0 && !widget.rect().isEmpty()) {
        const QPainterPath path = roundedPath(QRectF(widget.rect()), m_cornerRadius);
        widget.setMask(QRegion(path.toFillPolygon().toPolygon()));
        m_hasAppliedMask = true;
    } else if (m_hasAppliedMask) {
        widget.clearMask();
        m_hasAppliedMask = false;
    }
}

} // namespace BrivelUIKit
