#include "style-kit/detail/ViewStyles.h"

#include "style-kit/ViewLayer.h"

#include <QColor>
#include <QFont>
#include <QLineEdit>
#include <QPalette>
#include <QWidget>

#include <algorithm>
#include <cmath>

namespace BrivelUIKit::detail {

void checkAction(bool present)
{
    if (!present)
        qFatal("BrivelUIKit: a Style needs an action; it was given an empty function");
}

void backgroundColor(QWidget& view, const QColor& color)
{
    ViewLayer::makeLayerBacked(view);
    if (ViewLayer* layer = ViewLayer::layer(view))
        layer->setBackgroundColor(color);
}

void rounded(QWidget& view, qreal radius)
{
    ViewLayer::makeLayerBacked(view);
    if (ViewLayer* layer = ViewLayer::layer(view))
        layer->setCornerRadius(radius);
    if (ViewLayer* layer = ViewLayer::layer(view))
        layer->setMasksToBounds(true);
}

namespace {

void setAllColorGroups(QWidget& widget, QPalette::ColorRole role, const QColor& color)
{
    QPalette palette = widget.palette();
    palette.setColor(role, color);
    widget.setPalette(palette);
}

} // namespace

void text(QLineEdit& field, const QColor& color, qreal alpha)
{
    QColor copy = color;
    // Out-of-range alphas count as the nearest bound, as colour components do
    // elsewhere; Qt would warn about them, and converts NaN without a defined result.
    copy.setAlphaF(std::isnan(alpha) ? 0 : std::clamp(alpha, qreal(0), qreal(1)));
    setAllColorGroups(field, QPalette::Text, copy);
}

void font(QLineEdit& field, const QFont& font)
{
    field.setFont(font);
}

void label(QLineEdit& field)
{
    // Not selectable: no selection left, no focus to select with from the
    // keyboard, and clicks and drags go to what lies beneath, as on a label.
    field.deselect();
    field.clearFocus();
    field.setFocusPolicy(Qt::NoFocus);
    field.setAttribute(Qt::WA_TransparentForMouseEvents);
    // Not editable.
    field.setReadOnly(true);
    // No bezel, then no border: a line edit has one frame that stands for both.
    field.setFrame(false);
    // No background of its own: the base that the field fills is see-through.
    setAllColorGroups(field, QPalette::Base, Qt::transparent);
    field.setAutoFillBackground(false);
}

} // namespace BrivelUIKit::detail
