/*
 * Tests ViewLayer directly, without styles: one layer per widget that dies with the widget, a
 * background painted under the widget's own paintEvent, and a mask that follows masksToBounds, the
 * corner radius and resizes while leaving alone a mask its owner set. MarkedWidget's blue centre
 * square tells the widget's painting apart from the layer's red.
 */
#include "style-kit/ViewLayer.h"

#include "style-kit/tests/Rendering.h"

#include <QPainter>
#include <QPointer>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>

namespace BrivelUIKit {
namespace {

using test::addFillingChild;
using test::renderWidget;

// Paints a blue square in its middle, to tell its own painting from the layer's.
class MarkedWidget final : public QWidget {
protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        // An 8 x 8 square around rect().center(); in a 60 x 40 widget it spans 25 to 32 across and
        // 15 to 22 down, so (30, 20) is blue.
        painter.fillRect(QRect(rect().center() - QPoint(4, 4), QSize(8, 8)), Qt::blue);
    }
};

TEST(ViewLayer, GivesTheViewOneLayerThatDiesWithIt)
{
    auto view = std::make_unique<QWidget>();
    EXPECT_EQ(ViewLayer::layer(*view), nullptr);

    ViewLayer::makeLayerBacked(*view);
    QPointer<ViewLayer> layer = ViewLayer::layer(*view);
    ASSERT_NE(layer, nullptr);
    // The second call finds the existing layer and makes none, so layer() still returns the same
    // object.
    ViewLayer::makeLayerBacked(*view);
    EXPECT_EQ(ViewLayer::layer(*view), layer);
    EXPECT_EQ(layer->backgroundColor().isValid(), false);
    EXPECT_EQ(layer->cornerRadius(), 0);
    EXPECT_FALSE(layer->masksToBounds());

    // QPointer turns null when the layer is destroyed, which happens with its parent widget.
    view.reset();
    EXPECT_TRUE(layer.isNull());
}

TEST(ViewLayer, PaintsItsRoundedBackgroundUnderTheViewsOwnPainting)
{
    MarkedWidget view;
    view.resize(60, 40);
    ViewLayer::makeLayerBacked(view);
    ViewLayer& layer = *ViewLayer::layer(view);
    layer.setBackgroundColor(Qt::red);
    layer.setCornerRadius(12);

    const QImage image = renderWidget(view);
    EXPECT_EQ(image.pixelColor(0, 0).alpha(), 0);
    EXPECT_EQ(image.pixelColor(59, 0).alpha(), 0);
    // (30, 1) and (1, 20) sit on edges away from the 12-pixel corners, so they are red while the
    // corners stay transparent.
    EXPECT_EQ(image.pixelColor(30, 1), QColor(Qt::red));
    EXPECT_EQ(image.pixelColor(1, 20), QColor(Qt::red));
    EXPECT_EQ(image.pixelColor(30, 20), QColor(Qt::blue));
}

TEST(ViewLayer, ClipsChildrenOnlyWhileMaskingToBounds)
{
    QWidget view;
    view.resize(60, 40);
    addFillingChild(view, Qt::green);
    ViewLayer::makeLayerBacked(view);
    ViewLayer& layer = *ViewLayer::layer(view);

    layer.setCornerRadius(12);
    // A radius alone rounds only the background; without masksToBounds no mask is set and the
    // green child still fills the corner.
    EXPECT_EQ(renderWidget(view).pixelColor(0, 0), QColor(Qt::green));

    layer.setMasksToBounds(true);
    EXPECT_EQ(renderWidget(view).pixelColor(0, 0).alpha(), 0);
    EXPECT_EQ(renderWidget(view).pixelColor(30, 20), QColor(Qt::green));

    layer.setMasksToBounds(false);
    EXPECT_TRUE(view.mask().isEmpty());
    EXPECT_EQ(renderWidget(view).pixelColor(0, 0), QColor(Qt::green));
}

TEST(ViewLayer, ReshapesItsMaskWhenTheViewIsResized)
{
    QWidget view;
    view.resize(40, 40);
    ViewLayer::makeLayerBacked(view);
    ViewLayer::layer(view)->setCornerRadius(10);
    ViewLayer::layer(view)->setMasksToBounds(true);
    // Shown, so that resize sends its Resize event during the call rather than at a later show,
    // and updateMask runs before the checks.
    view.show();
    ASSERT_EQ(view.mask().boundingRect(), QRect(0, 0, 40, 40));

    view.resize(120, 80);

    EXPECT_EQ(view.mask().boundingRect(), QRect(0, 0, 120, 80));
    EXPECT_TRUE(view.mask().contains(QPoint(110, 40)));
    // (119, 79) is the bottom-right corner, outside the 10-pixel rounding, while (110, 40) sits
    // midway down the right edge, inside.
    EXPECT_FALSE(view.mask().contains(QPoint(119, 79)));
}

TEST(ViewLayer, LeavesAMaskItsOwnerSetWhenNotMasking)
{
    QWidget view;
    view.resize(40, 40);
    const QRegion ownersMask(QRect(5, 5, 10, 10));
    view.setMask(ownersMask);
    ViewLayer::makeLayerBacked(view);

    ViewLayer::layer(view)->setCornerRadius(8);
    // With masksToBounds off, m_hasAppliedMask stays false, so updateMask leaves the owner's mask
    // in place instead of clearing it.
    ViewLayer::layer(view)->setMasksToBounds(false);

    EXPECT_EQ(view.mask(), ownersMask);
}

} // namespace
} // namespace BrivelUIKit
