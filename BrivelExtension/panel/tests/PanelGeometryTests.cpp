#include "BrivelExtension/panel/PanelGeometry.h"

#include <gtest/gtest.h>

#include <ostream>
#include <vector>

namespace G = BrivelExtension::PanelGeometry;

namespace BrivelExtension::PanelGeometry {

// How a frame reads in a failure.
void PrintTo(const Rect& rect, std::ostream* stream)
{
    *stream << "(" << rect.x << ", " << rect.y << ", " << rect.width << ", " << rect.height << ")";
}

} // namespace BrivelExtension::PanelGeometry

TEST(PanelGeometry, PanelHeightFollowsTheRows)
{
    EXPECT_EQ(G::panelHeight(0), 55);
    EXPECT_EQ(G::panelHeight(1), 131);
    EXPECT_EQ(G::panelHeight(9), 771);
    EXPECT_EQ(G::panelHeight(14), 1171);
}

// Regression: the panel grew with its rows past the screen's bottom, so for
// a broad query (14 rows, 1,171 points) on an 800-point screen the rows
// from the tenth on could be neither seen nor clicked.
TEST(PanelGeometry, FittedFrameKeepsThePlaceAndStaysInsideTheVisibleAreaForEveryPlacementAndScreen)
{
    const G::Rect screen { 0, 0, 1280, 800 };
    const G::Rect smallWithTopBar { 0, 27, 1024, 573 };
    const double all = G::panelHeight(14);
    const struct {
        const char* what;
        G::Point place;
        double content;
        G::Rect area;
        G::Rect expected;
    } cases[] = {
        // Chrome's rule beside a maximised window's field (field top 40):
        // the list scrolls from the tenth row on.
        { "beside the field, 14 rows", { 940, 26 }, all, screen, { 940, 26, 320, 774 } },
        { "beside the field, 3 rows fit", { 940, 26 }, G::panelHeight(3), screen, { 940, 26, 320, 291 } },
        { "fits exactly to the bottom", { 940, 349 }, G::panelHeight(5), screen, { 940, 349, 320, 451 } },
        // The rule's place below a wide field, low on the screen.
        { "below the field, room for some rows", { 770, 642 }, all, screen, { 770, 642, 320, 158 } },
        { "below the field, no room for a row: moves up", { 770, 700 }, all, screen, { 770, 669, 320, 131 } },
        { "no room for the header alone: moves up", { 770, 780 }, G::panelHeight(0), screen,
            { 770, 745, 320, 55 } },
        // App Store's and Spotlight's rules right of the field or window.
        { "past the right edge", { 1100, 100 }, G::panelHeight(2), screen, { 960, 100, 320, 211 } },
        { "past the left edge", { -50, 100 }, G::panelHeight(2), screen, { 0, 100, 320, 211 } },
        { "above the top edge", { 940, -9 }, all, screen, { 940, 0, 320, 800 } },
        { "a smaller screen with a top bar", { 600, 20 }, all, smallWithTopBar, { 600, 27, 320, 573 } },
        { "a screen lower than a header and a row", { 0, 0 }, all, { 0, 0, 400, 100 }, { 0, 0, 320, 100 } },
        { "a second screen right of the first", { 1500, 100 }, all, { 1280, 0, 1920, 1080 },
            { 1500, 100, 320, 980 } },
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.what);
        auto frame = G::fittedPanelFrame(entry.place, entry.content, entry.area);
        EXPECT_EQ(frame, entry.expected);
        EXPECT_GE(frame.x, entry.area.x);
        EXPECT_GE(frame.y, entry.area.y);
        EXPECT_LE(frame.x + frame.width, entry.area.x + entry.area.width);
        EXPECT_LE(frame.y + frame.height, entry.area.y + entry.area.height);
    }
}

TEST(PanelGeometry, TheVisibleAreaIsTheScreenHoldingThePlaceElseTheNearest)
{
    const std::vector<G::Rect> screens { { 0, 0, 1280, 800 }, { 1280, 0, 1920, 1080 } };
    EXPECT_EQ(G::visibleAreaAt({ 100, 100 }, screens), screens[0]);
    EXPECT_EQ(G::visibleAreaAt({ 1280, 0 }, screens), screens[1]);
    EXPECT_EQ(G::visibleAreaAt({ 1500, 1000 }, screens), screens[1]);
    // Below the shorter first screen, beside the taller second.
    EXPECT_EQ(G::visibleAreaAt({ 1000, 900 }, screens), screens[0]);
    EXPECT_EQ(G::visibleAreaAt({ 1250, 1000 }, screens), screens[1]);
    EXPECT_EQ(G::visibleAreaAt({ 5000, -300 }, screens), screens[1]);
    EXPECT_EQ(G::visibleAreaAt({ 100, 100 }, {}), std::nullopt);
}

TEST(PanelGeometry, LogoMenuOpensLeftOfAndBelowTheLogosImage)
{
    EXPECT_EQ(G::logoImageFrame(), (G::Rect { 5, 5, 24, 24 }));
    // The image's lower-left corner at (405, 337): 75 left, 10 below.
    EXPECT_EQ(G::logoMenuLocation({ 405, 313, 24, 24 }), (G::Point { 330, 347 }));
}
