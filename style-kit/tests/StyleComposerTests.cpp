/*
 * Exercises StyleComposer::buildBlock on a Log of ints, where each component appends its number so
 * the log records call order, and on real widgets, where a composed style's effects are read back
 * from ViewLayer, the palette and rendered pixels. Nested blocks, the empty block and components
 * that set the same property are each covered.
 */
#include "style-kit/StyleComposer.h"

#include "style-kit/ViewLayer.h"
#include "style-kit/tests/Rendering.h"

#include <QLineEdit>
#include <QWidget>

#include <gtest/gtest.h>

#include <vector>

namespace BrivelUIKit {
namespace {

using test::renderWidget;
using Log = std::vector<int>;

Style<Log> appending(int entry)
{
    return Style<Log>([entry](Log& log) { log.push_back(entry); });
}

TEST(StyleComposer, RunsEachComponentOnceInArgumentOrder)
{
    const Style<Log> composed = StyleComposer::buildBlock(appending(1), appending(2), appending(3));

    Log log;
    composed.action()(log);
    EXPECT_EQ(log, (Log { 1, 2, 3 }));

    // Running the same composed style again appends the whole sequence again, so one composed
    // action can be run many times.
    composed.action()(log);
    EXPECT_EQ(log, (Log { 1, 2, 3, 1, 2, 3 }));
}

TEST(StyleComposer, KeepsTheOrderOfNestedBlocks)
{
    const Style<Log> composed = StyleComposer::buildBlock(
        appending(1), StyleComposer::buildBlock(appending(2), appending(3)), appending(4));

    Log log;
    composed.action()(log);
    EXPECT_EQ(log, (Log { 1, 2, 3, 4 }));
}

TEST(StyleComposer, GivesAStyleThatLeavesTheViewUnchangedWhenEmpty)
{
    QWidget view;
    view.resize(30, 20);
    test::addFillingChild(view, Qt::green);
    const QPalette palette = view.palette();
    const QImage before = renderWidget(view);

    // With no arguments T cannot be deduced, so QWidget is named; the empty action must not even
    // create a layer, as isLayerBacked checks.
    const auto style = Style<QWidget>::assemble([] { return StyleComposer::buildBlock<QWidget>(); });
    style.action()(view);

    EXPECT_FALSE(ViewLayer::isLayerBacked(view));
    EXPECT_TRUE(view.mask().isEmpty());
    EXPECT_EQ(view.palette(), palette);
    EXPECT_EQ(renderWidget(view), before);
}

TEST(StyleComposer, LetsTheLaterComponentWinWhereTwoSetTheSameProperty)
{
    QWidget view;
    view.resize(30, 20);

    // Both components set the background on the one layer; blue runs second, so it is what the
    // layer keeps and paints at the centre (15, 10).
    StyleComposer::buildBlock(
        Style<QWidget>::backgroundColor(Qt::red), Style<QWidget>::backgroundColor(Qt::blue))
        .action()(view);

    EXPECT_EQ(ViewLayer::layer(view)->backgroundColor(), QColor(Qt::blue));
    EXPECT_EQ(renderWidget(view).pixelColor(15, 10), QColor(Qt::blue));
}

TEST(StyleComposer, AppliesEveryComponentToOneField)
{
    using S = Style<QLineEdit>;
    QLineEdit field("caption");
    const QFont first("DejaVu Sans", 10);
    const QFont second("DejaVu Serif", 14);

    // Text and font are each set twice, red then blue and 10 pt then 14 pt; the checks expect the
    // later values, while label and rounded in between still take effect.
    const S caption = S::assemble([&] {
        return StyleComposer::buildBlock(S::text(Qt::red, 1.0), S::font(first), S::label(), S::rounded(4),
            S::text(Qt::blue, 0.5), S::font(second));
    });
    caption.action()(field);

    const QColor text = field.palette().color(QPalette::Text);
    EXPECT_EQ(text.rgb(), QColor(Qt::blue).rgb());
    EXPECT_NEAR(text.alphaF(), 0.5, 1e-3);
    EXPECT_EQ(field.font().family(), "DejaVu Serif");
    EXPECT_EQ(field.font().pointSize(), 14);
    EXPECT_TRUE(field.isReadOnly());
    EXPECT_FALSE(field.hasFrame());
    ASSERT_TRUE(ViewLayer::isLayerBacked(field));
    EXPECT_EQ(ViewLayer::layer(field)->cornerRadius(), 4);
}

} // namespace
} // namespace BrivelUIKit
