/*
 * Checks each Style factory on its own: the plain action wrapper, assemble, the abort on an empty
 * action, and the view and field factories, whose effects are read from the layer, the palette,
 * widget state and pixels rendered offscreen. renderWidget starts from a transparent image, so an
 * alpha of zero means nothing was drawn at that point.
 */
#include "style-kit/Style.h"

#include "style-kit/ViewLayer.h"
#include "style-kit/tests/Rendering.h"

#include <QLineEdit>
#include <QPalette>
#include <QWidget>

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace BrivelUIKit {
namespace {

using test::addFillingChild;
using test::countPixels;
using test::renderWidget;

TEST(Style, RunsItsActionOnlyWhenCalled)
{
    int runs = 0;
    const Style<int> style([&runs](int& value) {
        ++runs;
        value += 2;
    });
    // Constructing the style must not run the action; only calls through action() do, and each
    // adds 2, so 1 becomes 5 after two calls.
    EXPECT_EQ(runs, 0);

    int value = 1;
    style.action()(value);
    style.action()(value);
    EXPECT_EQ(runs, 2);
    EXPECT_EQ(value, 5);
}

TEST(Style, AssembleCallsBuilderOnceAndReturnsItsStyle)
{
    int builds = 0;
    const auto style = Style<std::vector<int>>::assemble([&builds] {
        ++builds;
        return Style<std::vector<int>>([](std::vector<int>& log) { log.push_back(7); });
    });
    EXPECT_EQ(builds, 1);

    std::vector<int> log;
    style.action()(log);
    EXPECT_EQ(log, std::vector<int> { 7 });
    EXPECT_EQ(builds, 1);
}

TEST(Style, AbortsWhenGivenAnEmptyAction)
{
    // The threadsafe style runs the death test in a freshly executed copy of the test binary
    // rather than a plain fork; the expected text is part of the message checkAction passes to
    // qFatal.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(Style<int>(Style<int>::Action {}), "needs an action");
}

TEST(Style, BackgroundColorTurnsTheLayerOnAndPaintsIt)
{
    QWidget view;
    view.resize(40, 30);
    ASSERT_FALSE(ViewLayer::isLayerBacked(view));

    Style<QWidget>::backgroundColor(Qt::red).action()(view);

    ASSERT_TRUE(ViewLayer::isLayerBacked(view));
    EXPECT_EQ(ViewLayer::layer(view)->backgroundColor(), QColor(Qt::red));
    const QImage image = renderWidget(view);
    // Corners and centre of the 40 x 30 view all read red, so with a zero radius the background
    // covers the whole rectangle.
    for (const QPoint point : { QPoint(0, 0), QPoint(20, 15), QPoint(39, 29) })
        EXPECT_EQ(image.pixelColor(point), QColor(Qt::red)) << point.x() << "," << point.y();
}

TEST(Style, RoundedTurnsTheLayerAndClippingOnWhateverTheRadius)
{
    for (const qreal radius : { 0.0, 8.0 }) {
        SCOPED_TRACE(radius);
        QWidget view;
        view.resize(40, 30);

        Style<QWidget>::rounded(radius).action()(view);

        const ViewLayer* layer = ViewLayer::layer(view);
        ASSERT_NE(layer, nullptr);
        EXPECT_EQ(layer->cornerRadius(), radius);
        EXPECT_TRUE(layer->masksToBounds());
        // A square clip is the widget's own rectangle, so only rounded corners take a mask.
        EXPECT_EQ(view.mask().contains(QPoint(0, 0)), false);
        // Radius 0 leaves mask() empty, so even the centre reads false; radius 8 gives a rounded
        // region that holds it.
        EXPECT_EQ(view.mask().contains(QPoint(20, 15)), radius > 0);
    }
}

TEST(Style, RoundedClipsTheViewAndItsChildrenAtTheCorners)
{
    QWidget view;
    view.resize(60, 40);
    addFillingChild(view, Qt::green);
    // Before styling the filling child covers the corner, so a transparent corner afterwards can
    // only come from the mask.
    ASSERT_EQ(renderWidget(view).pixelColor(0, 0), QColor(Qt::green));

    Style<QWidget>::rounded(12).action()(view);

    const QImage image = renderWidget(view);
    EXPECT_EQ(image.pixelColor(0, 0).alpha(), 0);
    EXPECT_EQ(image.pixelColor(59, 39).alpha(), 0);
    EXPECT_EQ(image.pixelColor(30, 20), QColor(Qt::green));
    // (30, 0) lies on the top edge, away from the 12-pixel corner curves, so it stays inside the
    // mask.
    EXPECT_EQ(image.pixelColor(30, 0), QColor(Qt::green));
}

TEST(Style, TextSetsTheColorWithTheGivenAlphaWhateverItsOwn)
{
    struct Case {
        QColor color;
        qreal alpha;
        qreal expectedAlpha;
    };
    // The colour's own alpha is dropped: 51 and 128 give way to the alpha passed in. Alphas
    // outside 0 to 1 count as the nearest bound, 1.7 as 1 and -0.3 as 0, and NaN as 0.
    const Case cases[] = {
        { QColor(255, 0, 0), 0.5, 0.5 },
        { QColor(255, 0, 0, 51), 0.5, 0.5 },
        { QColor(0, 0, 255, 128), 1.0, 1.0 },
        { QColor(0, 128, 0), 0.0, 0.0 },
        { QColor(0, 128, 0), 1.7, 1.0 },
        { QColor(0, 128, 0), -0.3, 0.0 },
        { QColor(0, 128, 0), std::numeric_limits<qreal>::quiet_NaN(), 0.0 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(
            testing::Message() << c.color.name(QColor::HexArgb).toStdString() << " alpha " << c.alpha);
        QLineEdit field;

        Style<QLineEdit>::text(c.color, c.alpha).action()(field);

        // setAllColorGroups sets the role without naming a group, which QPalette applies to every
        // group, so inactive and disabled fields show the colour too.
        for (const auto group : { QPalette::Active, QPalette::Inactive, QPalette::Disabled }) {
            const QColor set = field.palette().color(group, QPalette::Text);
            EXPECT_EQ(set.rgb(), c.color.rgb());
            EXPECT_NEAR(set.alphaF(), c.expectedAlpha, 1e-3);
        }
    }
}

TEST(Style, TextDrawsTheFieldsTextInThatColor)
{
    QLineEdit field("MMMM");
    field.resize(160, 50);
    field.setFont(QFont("DejaVu Sans", 24));
    const auto isReddish = [](const QColor& c) { return c.red() > 150 && c.green() < 90 && c.blue() < 90; };
    // Before styling no pixel passes the red test, so a count above 50 afterwards can only come
    // from text drawn in red.
    ASSERT_EQ(countPixels(renderWidget(field), isReddish), 0);

    Style<QLineEdit>::text(Qt::red, 1.0).action()(field);

    EXPECT_GT(countPixels(renderWidget(field), isReddish), 50);
}

TEST(Style, FontSetsTheFieldsFont)
{
    QLineEdit field("Wide text");
    const QFont font("DejaVu Serif", 31, QFont::Bold);
    // Measured with the default font; the larger bold serif should make the same text wider,
    // showing fontMetrics follows the new font.
    const int defaultWidth = field.fontMetrics().horizontalAdvance(field.text());

    Style<QLineEdit>::font(font).action()(field);

    EXPECT_EQ(field.font().family(), "DejaVu Serif");
    EXPECT_EQ(field.font().pointSize(), 31);
    EXPECT_EQ(field.font().weight(), QFont::Bold);
    EXPECT_GT(field.fontMetrics().horizontalAdvance(field.text()), defaultWidth);
}

TEST(Style, LabelTurnsAnEditableBezeledFieldIntoAPlainLabel)
{
    QWidget parent;
    parent.resize(200, 60);
    addFillingChild(parent, Qt::green);
    auto* field = new QLineEdit("select me", &parent);
    field->setGeometry(10, 10, 180, 40);
    field->selectAll();
    ASSERT_FALSE(field->isReadOnly());
    ASSERT_TRUE(field->hasFrame());
    ASSERT_TRUE(field->hasSelectedText());
    // Inside the field, right of its text: the field's own base before, the parent after.
    const QPoint besideText(185, 30);
    // The field's own base still covers that point here, before label makes it see-through.
    ASSERT_NE(renderWidget(parent).pixelColor(besideText), QColor(Qt::green));

    Style<QLineEdit>::label().action()(*field);

    // The checks follow detail::label's steps in turn: deselect, no focus, mouse passthrough,
    // read-only, no frame, transparent base and no auto-fill; the last pixel check shows the green
    // child now shows through.
    EXPECT_FALSE(field->hasSelectedText());
    EXPECT_EQ(field->focusPolicy(), Qt::NoFocus);
    EXPECT_TRUE(field->testAttribute(Qt::WA_TransparentForMouseEvents));
    EXPECT_TRUE(field->isReadOnly());
    EXPECT_FALSE(field->hasFrame());
    EXPECT_EQ(field->palette().color(QPalette::Base).alpha(), 0);
    EXPECT_FALSE(field->autoFillBackground());
    EXPECT_EQ(renderWidget(parent).pixelColor(besideText), QColor(Qt::green));
}

} // namespace
} // namespace BrivelUIKit
