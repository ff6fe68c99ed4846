#pragma once

// ViewLayer: the backing layer of a widget, for the kit's view styles.
//
// Qt widgets have no layer of their own. A ViewLayer gives one to a widget:
// a background colour painted under the widget's own painting, rounded by the
// corner radius, and, when it masks to bounds, a widget mask that clips the
// widget and its children to those rounded corners. The layer is a child
// object of its widget, created by `makeLayerBacked` and destroyed with the
// widget; callers hold it by plain pointer or reference only.
//
//     ViewLayer::makeLayerBacked(*card);
//     ViewLayer::layer(*card)->setCornerRadius(6);
//
// GUI thread only, like the widget.

#include "style-kit/Export.h"

#include <QColor>
#include <QObject>

class QWidget;

namespace BrivelUIKit {

class BRIVELUIKIT_EXPORT ViewLayer final : public QObject {
    Q_OBJECT

public:
    // Gives `view` a layer unless it has one already; afterwards `layer(view)`
    // is never null.
    static void makeLayerBacked(QWidget& view);
    static bool isLayerBacked(const QWidget& view);
    // The layer of `view`, or null when it has none.
    static ViewLayer* layer(const QWidget& view);

    // Painted over the whole widget, under its own painting; invalid (the
    // default) paints nothing.
    QColor backgroundColor() const { return m_backgroundColor; }
    void setBackgroundColor(const QColor& color);

    // Rounds the background, and the clip when masking; zero or less is square,
    // and a radius beyond half the widget's shorter side rounds as that half.
    qreal cornerRadius() const { return m_cornerRadius; }
    void setCornerRadius(qreal radius);

    bool masksToBounds() const { return m_masksToBounds; }
    void setMasksToBounds(bool masks);

    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    explicit ViewLayer(QWidget& view);

    QWidget& view() const;
    void paintBackground();
    void updateMask();

    QColor m_backgroundColor;
    qreal m_cornerRadius { 0 };
    bool m_masksToBounds { false };
    // Whether the widget's current mask is ours, so that a mask its owner set is left alone.
    bool m_hasAppliedMask { false };
};

} // namespace BrivelUIKit
