/*
 * Checks which types count as style components, and that apply runs a style's action on a view and
 * hands back that same object, so calls can nest. Sketch, a plain struct, opts in through an
 * IsStyleComponent specialization, while int and std::string do not and must fail the concept.
 */
#include "style-kit/StyleComponent.h"

// The umbrella header, so that it is compiled by at least one client.
#include "style-kit/BrivelUIKit.h"

#include <QLineEdit>
#include <QWidget>

#include <gtest/gtest.h>

#include <string>

namespace BrivelUIKit {

namespace {
// An identity type of our own that opts in.
struct Sketch {
    std::string strokes;
};
} // namespace

// Specializing the trait in BrivelUIKit, outside the anonymous namespace, is what makes
// StyleComponent<Sketch> hold below.
template<> struct IsStyleComponent<Sketch> : std::true_type {
};

namespace {

static_assert(StyleComponent<QWidget>);
static_assert(StyleComponent<QLineEdit>);
static_assert(StyleComponent<Sketch>);
static_assert(!StyleComponent<int>);
static_assert(!StyleComponent<std::string>);

TEST(StyleComponent, ApplyReturnsTheVeryObjectItWasCalledOn)
{
    QLineEdit field;
    QLineEdit& result = apply(field, Style<QLineEdit>::label());
    EXPECT_EQ(&result, &field);
    EXPECT_TRUE(field.isReadOnly());
}

TEST(StyleComponent, ApplyChainsStylesOnTheSameView)
{
    QLineEdit field;
    const QFont font("DejaVu Sans Mono", 17);

    // The inner apply returns the field, so the outer one styles the same object; alpha 0.25 lands
    // on the Text colour while its RGB stays dark green.
    apply(apply(field, Style<QLineEdit>::font(font)), Style<QLineEdit>::text(Qt::darkGreen, 0.25));

    EXPECT_EQ(field.font().family(), "DejaVu Sans Mono");
    EXPECT_EQ(field.palette().color(QPalette::Text).rgb(), QColor(Qt::darkGreen).rgb());
    EXPECT_NEAR(field.palette().color(QPalette::Text).alphaF(), 0.25, 1e-3);
}

TEST(StyleComponent, ApplyRepeatsTheStepsWhenAppliedAgain)
{
    QLineEdit field;
    const Style<QLineEdit> label = Style<QLineEdit>::label();
    apply(field, label);
    // Undoing two of label's effects by hand shows that a second apply runs the steps again.
    field.setReadOnly(false);
    field.setFrame(true);

    apply(field, label);

    EXPECT_TRUE(field.isReadOnly());
    EXPECT_FALSE(field.hasFrame());
}

TEST(StyleComponent, ApplyWorksForAnyConformingType)
{
    Sketch sketch;
    const auto strokes = StyleComposer::buildBlock(Style<Sketch>([](Sketch& s) { s.strokes += "a"; }),
        Style<Sketch>([](Sketch& s) { s.strokes += "b"; }));

    // Each apply runs both actions in order, so two applies append a, b, a, b.
    EXPECT_EQ(&apply(apply(sketch, strokes), strokes), &sketch);
    EXPECT_EQ(sketch.strokes, "abab");
}

} // namespace
} // namespace BrivelUIKit
