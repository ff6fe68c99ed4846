/*
 * Tests QVXFullSizeContentWindow, a frameless top-level Qt widget whose rounded corners are cut
 * with a widget mask when there is no compositor. The tests cover its first state and the mask's
 * shape at several radii and sizes. They check that the mask is right when a size comes back, that
 * square corners clear it, that window levels switch stay-on-top, and that the opaque and movable
 * flags are kept. A global gtest environment owns the one QApplication every test uses.
 */
#include "frameworks/BrivelInterface/QVXFullSizeContentWindow.h"

#include <QApplication>
#include <QRegion>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

using BrivelInterface::BackingStoreType;
using BrivelInterface::DeferCreation;
using BrivelInterface::QVXFullSizeContentWindow;
using BrivelInterface::WindowStyleMask;

namespace {

// Widgets need one QApplication for the whole run.
class QtEnvironment final : public testing::Environment {
public:
    void SetUp() override
    {
        // argc and argv are static because QApplication keeps references to them for its whole
        // lifetime.
        static int argc = 1;
        static char name[] = "BrivelInterfaceWindowTests";
        static char* argv[] = { name, nullptr };
        m_application = std::make_unique<QApplication>(argc, argv);
    }
    void TearDown() override { m_application.reset(); }

private:
    std::unique_ptr<QApplication> m_application;
};

// Registered during static initialisation. gtest takes ownership of the environment and runs SetUp
// before the first test and TearDown after the last.
[[maybe_unused]] auto* const g_environment = testing::AddGlobalTestEnvironment(new QtEnvironment);

// Each test builds its own window at the given frame, with creation deferred.
std::unique_ptr<QVXFullSizeContentWindow> makeWindow(QRect frame)
{
    return std::make_unique<QVXFullSizeContentWindow>(
        frame, WindowStyleMask::fullSizeContentView, BackingStoreType::buffered, DeferCreation::yes);
}

} // namespace

TEST(QVXFullSizeContentWindow, IsAHiddenFramelessTopLevelWindowAtItsFrame)
{
    auto window = makeWindow(QRect(100, 80, 300, 200));
    EXPECT_TRUE(window->isWindow());
    EXPECT_TRUE(window->windowFlags().testFlag(Qt::FramelessWindowHint));
    EXPECT_EQ(window->geometry(), QRect(100, 80, 300, 200));
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(window->styleMask(), WindowStyleMask::fullSizeContentView);
    EXPECT_EQ(window->cornerRadius(), 0);
    EXPECT_TRUE(window->isOpaque());
    // The offscreen platform blends nothing: corners are cut by the mask.
    EXPECT_FALSE(QVXFullSizeContentWindow::hasCompositor());
    EXPECT_TRUE(window->usesMask());

    // An empty frame still gives a frameless window.
    auto empty = makeWindow(QRect());
    EXPECT_TRUE(empty->windowFlags().testFlag(Qt::FramelessWindowHint));
}

TEST(QVXFullSizeContentWindow, MaskCutsTheCornersByTheRadiusAndFollowsResizes)
{
    struct Case {
        qreal radius;
        QSize size;
        std::vector<QPoint> inside;
        std::vector<QPoint> outside;
    };
    // At radius 20 on 300×200, edge midpoints such as (150,0) and (0,100) are inside. The corner
    // pixels are cut, and so is (4,4), about 22.6 from the arc's centre (20,20). (20,1) lies where
    // the arc meets the straight edge, so it stays. After the resize to 400×300, (399,299) is cut.
    // At radius 50, (10,10), about 56.6 from (50,50), is cut.
    const Case cases[] = {
        { 20, { 300, 200 }, { { 150, 100 }, { 150, 0 }, { 0, 100 }, { 20, 1 }, { 299, 100 } },
            { { 0, 0 }, { 4, 4 }, { 299, 0 }, { 0, 199 }, { 299, 199 }, { 296, 196 } } },
        { 20, { 400, 300 }, { { 398, 150 }, { 200, 299 } }, { { 399, 299 }, { 399, 0 } } },
        { 50, { 300, 200 }, { { 150, 100 }, { 50, 1 } }, { { 10, 10 }, { 290, 190 } } },
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.radius);
        auto window = makeWindow(QRect(0, 0, 300, 200));
        window->setCornerRadius(entry.radius);
        // A hidden window gets its resize event when shown; the second
        // resize happens while shown.
        window->resize(entry.size / 2);
        window->show();
        window->resize(entry.size);
        EXPECT_EQ(window->cornerRadius(), entry.radius);
        // Points are checked one by one, so the test does not fix how the arc is rasterised.
        QRegion mask = window->mask();
        for (auto point : entry.inside)
            EXPECT_TRUE(mask.contains(point)) << point.x() << "," << point.y();
        for (auto point : entry.outside)
            EXPECT_FALSE(mask.contains(point)) << point.x() << "," << point.y();
    }
}

// Masks are kept by size: a size met again, after others and after a change
// of radius, must get the mask of its own size and the current radius.
TEST(QVXFullSizeContentWindow, MaskMatchesTheSizeAndRadiusWhenSizesComeAgain)
{
    // The reference mask comes from a brand-new window built at that size and radius, so no
    // earlier state can shape it.
    auto maskFor = [](QSize size, qreal radius) {
        auto fresh = makeWindow(QRect(QPoint(0, 0), size));
        fresh->setCornerRadius(radius);
        return fresh->mask();
    };
    auto window = makeWindow(QRect(0, 0, 320, 200));
    window->show();
    std::vector<std::pair<QSize, qreal>> steps;
    // The heights run 126, 202, ... 962 (50 + 76 × rows) at radius 20. Then 126 comes again at
    // radius 20, and again at radius 8. Last come 278 and 962 at radius 8. A mask kept for a size
    // but made at the old radius would not match.
    for (int rows = 1; rows <= 12; ++rows)
        steps.push_back({ QSize(320, 50 + 76 * rows), 20 });
    steps.push_back({ QSize(320, 126), 20 });
    steps.push_back({ QSize(320, 126), 8 });
    steps.push_back({ QSize(320, 278), 8 });
    steps.push_back({ QSize(320, 962), 8 });
    for (const auto& [size, radius] : steps) {
        SCOPED_TRACE(std::to_string(size.height()) + " at radius " + std::to_string(radius));
        window->setCornerRadius(radius);
        window->resize(size);
        EXPECT_EQ(window->mask(), maskFor(size, radius));
    }
}

TEST(QVXFullSizeContentWindow, SquareCornersNeedNoMask)
{
    // Zero and a negative radius both read back as 0 and clear the mask set by radius 20.
    for (qreal radius : { 0.0, -5.0 }) {
        auto window = makeWindow(QRect(0, 0, 300, 200));
        window->setCornerRadius(20);
        window->setCornerRadius(radius);
        EXPECT_EQ(window->cornerRadius(), 0);
        EXPECT_TRUE(window->mask().isEmpty());
    }
}

TEST(QVXFullSizeContentWindow, StatusLevelKeepsTheWindowAboveOthersAndFrameless)
{
    auto window = makeWindow(QRect(0, 0, 300, 200));
    // The status level reads back as 25. It adds the stay-on-top hint, and the window stays
    // hidden.
    window->setLevel(QVXFullSizeContentWindow::kStatusWindowLevel);
    EXPECT_EQ(window->level(), 25);
    EXPECT_TRUE(window->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_TRUE(window->windowFlags().testFlag(Qt::FramelessWindowHint));
    EXPECT_FALSE(window->isVisible());

    window->show();
    // Going back to the normal level removes stay-on-top. The window must still be shown
    // afterwards, although Qt's setWindowFlags on its own hides a widget.
    window->setLevel(QVXFullSizeContentWindow::kNormalWindowLevel);
    EXPECT_FALSE(window->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_TRUE(window->windowFlags().testFlag(Qt::FramelessWindowHint));
    // A shown window stays shown through the change of flags.
    EXPECT_TRUE(window->isVisible());
}

TEST(QVXFullSizeContentWindow, KeepsOpacityAndMovability)
{
    auto window = makeWindow(QRect(0, 0, 300, 200));
    window->setCornerRadius(20);
    // Each flag is kept as set, and neither one changes the corner mask.
    window->setOpaque(false);
    window->setMovableByWindowBackground(true);
    EXPECT_FALSE(window->isOpaque());
    EXPECT_TRUE(window->isMovableByWindowBackground());
    // Without a compositor the corners stay cut whether opaque or not.
    EXPECT_FALSE(window->mask().contains(QPoint(0, 0)));
}
