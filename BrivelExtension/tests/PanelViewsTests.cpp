/*
 * Drives the panel's Qt widgets with a local icon server and the recording fixture. Each test
 * feeds rows through the model's update, builds the main view or the panel window over that model,
 * and inspects geometry, grabbed pixels, cell reuse, the row fade, clicks and the logo menu. The
 * view follows the model, so later update calls change a view that is already built; that is how
 * reuse, fading and resizing are exercised. Two standalone tests pin down the spring behind the
 * fade and the rounded background painter the views draw with.
 */
#include "BrivelExtension/PanelGeometry.h"
#include "BrivelExtension/ui/PanelViews.h"
#include "BrivelExtension/ui/QtPanelWindow.h"
#include "BrivelExtension/ui/detail/RoundedPlate.h"

#include "BrivelExtension/ColorAsset.h"
#include "BrivelExtension/tests/PanelFixture.h"

#include "ImageDownloader/ImageView.h"
#include "ImageDownloader/SUIImage.h"
#include "ImageDownloader/tests/IconServerTest.h"

#include <QApplication>
#include <QEnterEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QTest>
#include <QTimer>
#include <QWindow>

using namespace BrivelExtension;
using namespace BrivelExtension::testing;
namespace G = BrivelExtension::PanelGeometry;

namespace {

// Truncates each coordinate toward zero, so fractional geometry frames compare with widget rects
// only when they hold whole numbers.
QRect qrect(const G::Rect& rect)
{
    return QRect(int(rect.x), int(rect.y), int(rect.width), int(rect.height));
}

// Bases are constructed before members, so `services` is fully wired by the PanelFixture
// constructor before `model` is built from it.
class PanelViewsTest : public ImageDownloaderTests::IconServerTest, protected PanelFixture {
protected:
    // Rows get ids 1..count and second ids from 100, and every icon is the server's red picture,
    // so a loaded icon can be recognised by one pixel.
    std::vector<SearchedApplicationViewModel> rows(std::size_t count)
    {
        std::vector<SearchedApplicationViewModel> result;
        for (std::size_t i = 0; i < count; ++i)
            result.push_back({ std::int64_t(i + 1), std::int64_t(i + 100), "Call to action " + std::to_string(i + 1),
                "App " + std::to_string(i + 1), server.url("/red.png") });
        return result;
    }
    ExtensionMainViewModel model { services };
};

} // namespace

// Checks four row counts in both appearances; 0 covers the header-only panel.
TEST_F(PanelViewsTest, PanelHasTheLayoutsSizesAndFramesForEachRowCountInBothAppearances)
{
    for (auto appearance : { Appearance::light, Appearance::dark }) {
        for (std::size_t count : { 0u, 1u, 3u, 5u }) {
            SCOPED_TRACE(std::to_string(count) + (appearance == Appearance::dark ? " dark" : " light"));
            model.update(TrackedBundleID::chrome, rows(count), "maps");
            ExtensionMainView view(model, appearance);
            // The width is always 320; only the height depends on the row count.
            EXPECT_EQ(view.size(), QSize(320, int(G::panelHeight(count))));
            EXPECT_EQ(view.header()->geometry(), QRect(5, 0, 310, 50));
            ASSERT_EQ(view.list()->cells().size(), count);
            for (std::size_t i = 0; i < count; ++i) {
                auto* cell = view.list()->cells()[i];
                // Each cell is mapped into the view's coordinates so its position is checked
                // against the geometry module's frame rather than its parent list.
                EXPECT_EQ(QRect(cell->mapTo(&view, QPoint(0, 0)), cell->size()), qrect(G::rowFrame(i)));
                EXPECT_EQ(cell->icon()->geometry(), QRect(8, 8, 60, 60));
            }
            // Background colour inside, away from the border and the content.
            QImage picture = view.grab().toImage();
            // The background colour is resolved for the appearance under test, so light and dark
            // are each compared with their own colour.
            auto background = qColor(dynamicInversedMainBackgroundColor().color(), appearance);
            // Two pixels above the bottom edge, at mid-width, lies inside the plate below any row;
            // with 0 rows that is y = 53.
            EXPECT_EQ(picture.pixelColor(160, int(G::panelHeight(count)) - 2).rgb(), background.rgb());
            // Outside the rounded corner nothing is painted.
            EXPECT_EQ(picture.pixelColor(0, 0).alpha(), 0);
        }
    }
    // Each row after the first adds 80 (a 76-tall row plus the 4-point gap): 55 + 76 = 131, 131 +
    // 2 × 80 = 291, 291 + 2 × 80 = 451.
    EXPECT_EQ(G::panelHeight(0), 55);
    EXPECT_EQ(G::panelHeight(1), 131);
    EXPECT_EQ(G::panelHeight(3), 291);
    EXPECT_EQ(G::panelHeight(5), 451);
}

TEST_F(PanelViewsTest, IconsAreDrawnAndLongTextsAreElidedOnOneLine)
{
    auto list = rows(2);
    // Two hundred of a wide letter cannot fit in a row, so both texts of the second row must be
    // cut.
    list[1].title = std::string(200, 'W');
    list[1].subtitle = "A very long application name that cannot possibly fit into one row of the panel";
    model.update(TrackedBundleID::safari, list, "maps");
    ExtensionMainView view(model, Appearance::light);
    auto* first = view.list()->cells()[0];
    // Waits only for the first cell's icon, because the pixel check below uses that cell alone.
    ASSERT_TRUE(ImageDownloaderTests::runUntil([&] { return first->icon()->imageView()->image().has_value(); }));
    // The predicate never holds, so this just spins the event loop for 50 ms, letting whatever the
    // loaded image scheduled run before the grab.
    ImageDownloaderTests::runUntil([] { return false; }, std::chrono::milliseconds(50));
    QImage picture = first->grab().toImage();
    // The icon sits at x 8 and is 60 wide, so (38, 38) is its centre.
    EXPECT_EQ(picture.pixelColor(8 + 30, 38).rgb(), QColor(Qt::red).rgb());

    EXPECT_EQ(first->shownTitle(), "Call to action 1");
    auto* second = view.list()->cells()[1];
    // Character 0x2026 is the horizontal ellipsis, so each text is elided at its end.
    EXPECT_TRUE(second->shownTitle().endsWith(QChar(0x2026)));
    EXPECT_TRUE(second->shownSubtitle().endsWith(QChar(0x2026)));
    // A single elided line stays narrow, while 200 unelided W characters would be far wider.
    EXPECT_LT(QFontMetrics(QApplication::font()).horizontalAdvance(second->shownTitle()), 1000);
}

// Clicks go to whatever child widget lies under the point, as a real click would, so the test also
// checks how the list hands hits to its cells.
TEST_F(PanelViewsTest, ClicksAndHoverHitTheRowUnderThePointerAndTheGapHitsNothing)
{
    model.update(TrackedBundleID::appStore, rows(3), "maps");
    ExtensionMainView view(model, Appearance::dark);
    view.show();
    struct Case {
        int y; // in the panel
        std::vector<std::string> events;
    };
    // The points are the middle of row 0, just inside the top of row 1, and the last pixel line of
    // the 76-tall row 2 (offset 75).
    const Case cases[] = {
        { int(G::rowFrame(0).y) + 38, { "app|App Store|1" } },
        { int(G::rowFrame(1).y) + 2, { "app|App Store|2" } },
        { int(G::rowFrame(2).y) + 75, { "app|App Store|3" } },
        { int(G::rowFrame(1).y) - 2, {} }, // the 4-point gap
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.y);
        analytics->events.clear();
        // The gap case also needs a widget under the point (the list itself); a click there must
        // record no event.
        QWidget* target = view.childAt(100, entry.y);
        ASSERT_TRUE(target);
        // The view point is converted into the target's own coordinates, because QTest expects
        // positions local to the widget it clicks.
        QTest::mouseClick(target, Qt::LeftButton, {}, target->mapFrom(&view, QPoint(100, entry.y)));
        EXPECT_EQ(analytics->events, entry.events);
    }

    // Another list of as many rows reuses the cells, which then show and
    // report the new rows.
    auto next = rows(3);
    // New ids make the third row report 13 instead of 3, so a click proves the reused cell carries
    // the new row.
    for (auto& entry : next)
        entry.id += 10;
    next[2].iconUrl = server.url("/blue.png");
    auto* reused = view.list()->cells()[2];
    model.update(TrackedBundleID::appStore, next, "maps");
    // Same count, same cell object: the list updates cells in place instead of rebuilding them.
    ASSERT_EQ(view.list()->cells()[2], reused);
    EXPECT_EQ(reused->row(), next[2]);
    analytics->events.clear();
    // (150, 38) is inside the 76-tall cell, to the right of its 60-wide icon.
    QTest::mouseClick(reused, Qt::LeftButton, {}, QPoint(150, 38));
    EXPECT_EQ(analytics->events, std::vector<std::string> { "app|App Store|13" });
    ASSERT_TRUE(ImageDownloaderTests::runUntil([&] {
        auto image = reused->icon()->imageView()->image();
        return image && image->qImage().pixelColor(1, 1).rgb() == QColor(Qt::blue).rgb();
    }));

    // The highlight shows over the list's background while hovered only
    // (seen once the new rows have faded in).
    ASSERT_TRUE(ImageDownloaderTests::runUntil([&] { return !view.list()->isAnimating(); }));
    auto* cell = view.list()->cells()[1];
    QPoint spot = cell->mapTo(&view, QPoint(150, 3));
    QColor plain = view.grab().toImage().pixelColor(spot);
    // The enter event is sent straight to the cell, so hover is tested without moving a real
    // pointer.
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QApplication::sendEvent(cell, &enter);
    EXPECT_TRUE(cell->isHovered());
    QColor hovered = view.grab().toImage().pixelColor(spot);
    EXPECT_NE(hovered.rgb(), plain.rgb());
    // On the dark appearance the highlight is lighter than the background it covers.
    EXPECT_GT(hovered.lightness(), plain.lightness()) << "dark: a whiter highlight";
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(cell, &leave);
    EXPECT_FALSE(cell->isHovered());
    EXPECT_EQ(view.grab().toImage().pixelColor(spot).rgb(), plain.rgb());
}

// Cells of rows no longer shown are hidden and kept for a longer list,
// which must then show its own rows, icons and clicks, never the old ones.
TEST_F(PanelViewsTest, AShorterListHidesTheCellsItNeedsNoMoreAndALongerOneShowsThemWithItsRows)
{
    // Starts with three cells, so that shrinking to one leaves two that are kept but hidden.
    model.update(TrackedBundleID::appStore, rows(3), "maps");
    ExtensionMainView view(model, Appearance::dark);
    view.show();
    auto* list = view.list();
    // Waits until icons have loaded, so the check below shows that hiding a cell drops an image it
    // really had.
    ASSERT_TRUE(ImageDownloaderTests::runUntil([&] { return list->iconsLoaded(); }));
    // Counts every direct child cell, hidden ones included; cells() returns only those in use.
    auto visibleCells = [&] {
        int count = 0;
        for (auto* cell : list->findChildren<SearchedApplicationCell*>(Qt::FindDirectChildrenOnly))
            count += cell->isVisible();
        return count;
    };

    model.update(TrackedBundleID::appStore, rows(1), "maps");
    ASSERT_EQ(list->cells().size(), 1u);
    EXPECT_EQ(visibleCells(), 1);
    EXPECT_EQ(view.size(), QSize(320, int(G::panelHeight(1))));
    for (auto* cell : list->findChildren<SearchedApplicationCell*>(Qt::FindDirectChildrenOnly)) {
        if (!cell->isVisible()) {
            // A hidden cell must not keep showing or holding its old row's picture.
            EXPECT_FALSE(cell->icon()->imageView()->image().has_value()) << "a hidden row lets its icon go";
        }
    }

    // New ids, titles and a blue icon for every row, so any stale content from the earlier three
    // rows would show up in the checks below.
    auto next = rows(3);
    for (auto& entry : next) {
        entry.id += 10;
        entry.title = "Other " + entry.title;
        entry.iconUrl = server.url("/blue.png");
    }
    model.update(TrackedBundleID::appStore, next, "maps");
    ASSERT_EQ(list->cells().size(), 3u);
    EXPECT_EQ(visibleCells(), 3);
    EXPECT_EQ(view.size(), QSize(320, int(G::panelHeight(3))));
    for (std::size_t i = 0; i < 3; ++i) {
        auto* cell = list->cells()[i];
        EXPECT_EQ(cell->row(), next[i]);
        EXPECT_EQ(cell->shownTitle().toStdString(), next[i].title);
        EXPECT_EQ(QRect(cell->mapTo(&view, QPoint(0, 0)), cell->size()), qrect(G::rowFrame(i)));
    }
    // Only blue at pixel (1, 1) in every icon proves that no old red image survived the reuse.
    ASSERT_TRUE(ImageDownloaderTests::runUntil([&] {
        for (auto* cell : list->cells()) {
            auto image = cell->icon()->imageView()->image();
            if (!image || image->qImage().pixelColor(1, 1).rgb() != QColor(Qt::blue).rgb())
                return false;
        }
        return true;
    }));
    analytics->events.clear();
    // The third row's id is 3 + 10 = 13.
    QTest::mouseClick(list->cells()[2], Qt::LeftButton, {}, QPoint(150, 38));
    EXPECT_EQ(analytics->events, std::vector<std::string> { "app|App Store|13" });
}

// The fade is driven by timers that are direct children of the list, with per-cell state exposed
// through fadingRows().
TEST_F(PanelViewsTest, ChangedRowsFadeInOnTheSpringWhileShownAndEqualOrHiddenChangesShowAtOnce)
{
    auto first = rows(3);
    model.update(TrackedBundleID::chrome, first, "maps");
    ExtensionMainView view(model, Appearance::dark);
    view.show();
    auto* list = view.list();
    ASSERT_TRUE(ImageDownloaderTests::runUntil([&] { return list->iconsLoaded(); }));
    // A fade that has settled or been dropped must stop its timers, not just reach its final
    // value.
    auto timersRunning = [&] {
        int running = 0;
        for (auto* timer : list->findChildren<QTimer*>(Qt::FindDirectChildrenOnly))
            running += timer->isActive();
        return running;
    };
    // Samples each row's icon centre in the whole view's picture, where a fading row's opacity
    // shows.
    auto iconPixel = [&](std::size_t row) {
        return view.grab().toImage().pixelColor(list->cells()[row]->mapTo(&view, QPoint(8 + 30, 38))).rgb();
    };
    const QRgb red = QColor(Qt::red).rgb();
    EXPECT_FALSE(list->isAnimating()) << "a panel appearing shows its rows at once";
    EXPECT_EQ(iconPixel(1), red);

    // Updating with equal rows must start nothing, so unchanged content never flickers.
    model.update(TrackedBundleID::chrome, first, "maps");
    EXPECT_FALSE(list->isAnimating()) << "equal rows start nothing";
    EXPECT_EQ(timersRunning(), 0);

    // Only the changed row fades, from nothing, its icon (kept) with it.
    auto second = first;
    second[1].title = "Changed";
    model.update(TrackedBundleID::chrome, second, "maps");
    ASSERT_EQ(list->fadingRows().size(), 1u);
    EXPECT_TRUE(list->fadingRows().contains(list->cells()[1]));
    // A fading row starts at value 0, so its icon is not yet drawn at full red; the unchanged row
    // 0 stays red.
    EXPECT_NE(iconPixel(1), red);
    EXPECT_EQ(iconPixel(0), red);

    // Changed again half-way, it goes on from where it is; another row
    // starts from nothing.
    ASSERT_TRUE(ImageDownloaderTests::runUntil([&] {
        auto state = list->fadingRows().find(list->cells()[1]);
        return state != list->fadingRows().end() && state->second.value > 0.3;
    }));
    // Copies the state at a point between 0.3 and 1; the update below must not reset it.
    const auto reached = list->fadingRows().at(list->cells()[1]);
    ASSERT_LT(reached.value, 1);
    auto third = second;
    third[1].title = "Changed again";
    third[2].title = "Changed too";
    model.update(TrackedBundleID::chrome, third, "maps");
    // Value and velocity are both kept, so the motion continues without a jump in either.
    EXPECT_EQ(list->fadingRows().at(list->cells()[1]).value, reached.value);
    EXPECT_EQ(list->fadingRows().at(list->cells()[1]).velocity, reached.velocity);
    EXPECT_EQ(list->fadingRows().at(list->cells()[2]).value, 0);

    // Settled: drawn plainly, and nothing left running.
    ASSERT_TRUE(ImageDownloaderTests::runUntil([&] { return !list->isAnimating(); }));
    EXPECT_EQ(timersRunning(), 0);
    // Once settled, no effect is left on any cell, so the rows are drawn directly again.
    for (auto* cell : list->cells())
        EXPECT_FALSE(cell->graphicsEffect());
    EXPECT_EQ(iconPixel(1), red);
    EXPECT_EQ(iconPixel(2), red);

    // A panel hidden mid-fade drops it; changes while hidden show at once.
    model.update(TrackedBundleID::chrome, first, "maps");
    // Going back to the first rows changes row 1 and row 2 again while shown, which starts a fade.
    EXPECT_TRUE(list->isAnimating());
    view.hide();
    EXPECT_FALSE(list->isAnimating());
    EXPECT_EQ(timersRunning(), 0);
    model.update(TrackedBundleID::chrome, second, "maps");
    EXPECT_FALSE(list->isAnimating());
    for (auto* cell : list->cells())
        EXPECT_FALSE(cell->graphicsEffect());
}

TEST_F(PanelViewsTest, HeaderShowsTheTitleAndTheCloseButtonTurnsOff)
{
    // Three rows select the plural title; one row selects a different title, checked at the end.
    model.update(TrackedBundleID::chrome, rows(3), "maps");
    ExtensionMainView view(model, Appearance::light);
    view.show();
    EXPECT_EQ(view.header()->title(), "These apps can help!");
    EXPECT_EQ(view.header()->logoButton()->geometry(), QRect(0, 8, 34, 34));
    // The 16-point close button ends 10 points before the 310-wide header's right edge (284 + 16 =
    // 300).
    EXPECT_EQ(view.header()->closeButton()->geometry(), QRect(284, 17, 16, 16));
    QTest::mouseClick(view.header()->closeButton(), Qt::LeftButton);
    // The close button turns the panel off for 3600 seconds, one hour.
    EXPECT_EQ(promptManager->turnOffs, std::vector<double> { 3600 });
    // The analytics label is the tracked application's display name, taken from the bundle id
    // given to update.
    EXPECT_EQ(analytics->events, std::vector<std::string> { "close|Google Chrome" });
    model.update(TrackedBundleID::chrome, rows(1), "maps");
    EXPECT_EQ(view.header()->title(), "There's an app for that!");
}

TEST_F(PanelViewsTest, LogoMenuHasItsEntriesInOrderAndOpensBesideTheLogoWhereverItIs)
{
    model.update(TrackedBundleID::spotlight, rows(1), "a&b");
    QtPanelWindow window(model, Appearance::light);
    window.setIsVisible(true);
    window.window()->move(400, 300);
    QMenu* shown = nullptr;
    // The header hands out the menu it built, so the test can read and trigger its entries.
    window.mainView()->header()->onMenuBuilt = [&](QMenu* menu) { shown = menu; };
    QTest::mouseClick(window.mainView()->header()->logoButton(), Qt::LeftButton);
    ASSERT_TRUE(shown);
    QStringList texts;
    for (auto* action : shown->actions())
        texts << (action->isSeparator() ? "-" : action->text());
    // A separator is written as "-" so that the order of groups is checked as well.
    EXPECT_EQ(texts, (QStringList { "Turn off for 1 day", "Turn off for 1 week", "Settings...", "-", "Ask AI Assistant" }));
    EXPECT_GE(shown->minimumWidth(), 200);
    QPoint logo = window.mainView()->header()->logoButton()->mapToGlobal(QPoint(0, 0));
    // Measured from the logo button's global corner: 75 points to the left and 10 below the
    // button's 34-point bottom.
    EXPECT_EQ(window.mainView()->header()->menuLocation(), QPoint(logo.x() - 75, logo.y() + 34 + 10));
    // With the window at (400, 300), the header at x 5 and the button at y 8: (400 + 5 − 75, 300 +
    // 8 + 34 + 10) = (330, 352).
    EXPECT_EQ(window.mainView()->header()->menuLocation(), QPoint(400 + 5 - 75, 300 + 8 + 34 + 10));

    // The second entry turns off for 604800 seconds, 7 × 24 × 3600.
    shown->actions()[1]->trigger();
    EXPECT_EQ(promptManager->turnOffs, std::vector<double> { 604800 });
    EXPECT_EQ(analytics->events, std::vector<std::string> { "logo|Spotlight|Turn off for 1 week" });
    shown->close();
}

TEST_F(PanelViewsTest, WindowNeverTakesFocusFollowsItsContentAndConvertsFramesFromTheBottomLeft)
{
    // The window is created before any rows arrive; its size must follow later updates.
    QtPanelWindow window(model, Appearance::dark);
    EXPECT_TRUE(window.window()->windowFlags().testFlag(Qt::WindowDoesNotAcceptFocus));
    EXPECT_TRUE(window.window()->testAttribute(Qt::WA_ShowWithoutActivating));
    model.update(TrackedBundleID::chrome, rows(5), "maps");
    // The window takes the view's height for five rows, 451.
    EXPECT_EQ(window.window()->size(), QSize(320, 451));
    model.update(TrackedBundleID::chrome, rows(1), "maps");
    EXPECT_EQ(window.window()->size(), QSize(320, 131));

    // Frames are measured from the screen's bottom-left corner: a frame at y 900 and 131 tall on a
    // 1080-high screen has its top at 1080 − 900 − 131 = 49 in Qt's coordinates.
    EXPECT_EQ(toQtScreen(CGRect { { 100, 900 }, { 320, 131 } }, 1080), QRect(100, 49, 320, 131));
    EXPECT_EQ(fromQtScreen(QRect(100, 49, 320, 131), 1080), (CGRect { { 100, 900 }, { 320, 131 } }));
    double height = QGuiApplication::primaryScreen()->geometry().height();
    // The bottom-left y of height − 200 − 131 puts the window's top 200 points down the primary
    // screen.
    window.setFrame(CGRect { { 50, height - 200 - 131 }, { 320, 131 } }, true, true);
    EXPECT_EQ(window.window()->pos(), QPoint(50, 200));
    EXPECT_EQ(window.frame(), (CGRect { { 50, height - 200 - 131 }, { 320, 131 } }));
    window.setIsVisible(true);
    EXPECT_TRUE(window.window()->isVisible());
    window.setIsVisible(false);
    EXPECT_FALSE(window.window()->isVisible());
}


// Regression: the window moves when dragged by its background, so a press
// that a row or a button left to it started a move, and the click never
// came back to the row on a real display.
TEST_F(PanelViewsTest, PressesOnRowsAndButtonsStayWithThemInTheWindowMovableByItsBackground)
{
    // Checks first that dragging by the background is enabled, since otherwise a press reaching
    // the window would not matter.
    QtPanelWindow window(model, Appearance::light);
    ASSERT_TRUE(window.window()->isMovableByWindowBackground());
    model.update(TrackedBundleID::chrome, rows(2), "maps");
    window.setIsVisible(true);

    // Counts the presses that reach the top-level widget without consuming them, so delivery
    // continues as usual.
    struct PressCounter : QObject {
        bool eventFilter(QObject*, QEvent* event) override
        {
            count += event->type() == QEvent::MouseButtonPress;
            return false;
        }
        int count = 0;
    } reachedWindow;
    // Installed on the window itself, so it sees only presses that the child widgets left to it.
    window.window()->installEventFilter(&reachedWindow);

    auto* view = window.mainView();
    const struct {
        const char* what;
        QWidget* target;
        bool reachesWindow;
    } cases[] = {
        { "row", view->list()->cells()[1], false },
        { "row icon", view->list()->cells()[0]->icon(), false },
        { "close button", view->header()->closeButton(), false },
        { "header background", view->header(), true },
        // Last: its click opens the menu.
        { "logo button", view->header()->logoButton(), false },
    };
    // Each target is pressed at its own point (1, 1), so the event lands on that widget and not on
    // a neighbour.
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.what);
        reachedWindow.count = 0;
        const QPointF at = entry.target->mapTo(window.window(), QPoint(1, 1));
        QMouseEvent press(QEvent::MouseButtonPress, at, at, window.window()->mapToGlobal(at), Qt::LeftButton,
            Qt::LeftButton, Qt::NoModifier);
        // Sending to the QWindow makes Qt route the press to a child widget as it would for a real
        // press from the platform.
        QGuiApplication::sendEvent(window.window()->windowHandle(), &press);
        QMouseEvent release(QEvent::MouseButtonRelease, at, at, window.window()->mapToGlobal(at), Qt::LeftButton,
            Qt::NoButton, Qt::NoModifier);
        QGuiApplication::sendEvent(window.window()->windowHandle(), &release);
        // Only the header's bare background should pass presses on to the window, where they can
        // start a move.
        EXPECT_EQ(reachedWindow.count > 0, entry.reachesWindow);
    }
    // The logo button's click opened a popup; closing it keeps that popup from taking later input.
    if (auto* menu = QApplication::activePopupWidget())
        menu->close();
    window.setIsVisible(false);
}

namespace {

// Where two pictures of one size first differ by more than the rounding of
// compositing a pixel in one step or in several (2 per channel), or "".
std::string firstDifference(const QImage& a, const QImage& b)
{
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            QRgb p = a.pixel(x, y);
            QRgb q = b.pixel(x, y);
            // The largest channel difference at this pixel, alpha included, so that differences in
            // transparent corners count too.
            int most = std::max({ std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                std::abs(qBlue(p) - qBlue(q)), std::abs(qAlpha(p) - qAlpha(q)) });
            // A tolerance of 2 absorbs the rounding of compositing in several steps; any larger
            // difference is reported with its position and both colours.
            if (most > 2)
                return "at (" + std::to_string(x) + ", " + std::to_string(y) + "): "
                    + QColor::fromRgba(p).name(QColor::HexArgb).toStdString() + " instead of "
                    + QColor::fromRgba(q).name(QColor::HexArgb).toStdString();
        }
    }
    return "";
}

} // namespace

// The rows' fade: the spring's step response, and its continuity when
// taken up again from any state.
TEST(SpringTest, RisesWithLittleOvershootSettlesWithinAQuarterSecondAndContinuesFromAnyState)
{
    // The spring the list fades its rows with, taken from the view so that the test checks the
    // values in use.
    const auto spring = SearchedApplicationsVStackView::kRowSpring;
    detail::SpringState state;
    double peak = 0;
    double settledAt = -1;
    // Forty frames at 120 per second cover a third of a second, from rest toward a target of 1.
    for (int frame = 1; frame <= 40; ++frame) {
        state = spring.advanced(state, 1, 1.0 / 120);
        peak = std::max(peak, state.value);
        if (settledAt < 0 && spring.isSettled(state, 1))
            settledAt = frame / 120.0;
        // Frame 6 is 0.05 s in, by which point the value must already be past 0.3.
        if (frame == 6) {
            EXPECT_GT(state.value, 0.3) << "a quick response";
        }
    }
    // The value must go above 1 but by less than 1%.
    EXPECT_GT(peak, 1.0) << "underdamped";
    EXPECT_LT(peak, 1.01);
    // The spring must not settle almost at once, and must settle within a quarter of a second.
    EXPECT_GT(settledAt, 0.1);
    EXPECT_LT(settledAt, 0.25);

    // One long step equals many short ones, and a tiny step moves by the
    // velocity, from rest or mid-flight, toward a new target too.
    const detail::SpringState starts[] = { { 0, 0 }, { 0.4, 9 }, { 1.2, -3 } };
    for (const auto& start : starts) {
        for (double target : { 1.0, 0.5 }) {
            SCOPED_TRACE(std::to_string(start.value) + " " + std::to_string(start.velocity) + " to " + std::to_string(target));
            // Ten steps of 0.005 s must equal one step of 0.05 s to within 1e-9, so the result
            // must not depend on how time is divided into frames.
            auto stepped = start;
            for (int step = 0; step < 10; ++step)
                stepped = spring.advanced(stepped, target, 0.005);
            auto whole = spring.advanced(start, target, 0.05);
            EXPECT_NEAR(stepped.value, whole.value, 1e-9);
            EXPECT_NEAR(stepped.velocity, whole.velocity, 1e-9);
            // Over 1e-6 s the value changes by velocity × time to first order; from rest it hardly
            // moves.
            auto tiny = spring.advanced(start, target, 1e-6);
            EXPECT_NEAR(tiny.value, start.value + start.velocity * 1e-6, 1e-8);
            // After 0.01 s none of these starts is settled, whereas after a whole second all of
            // them are.
            EXPECT_FALSE(spring.isSettled(spring.advanced(start, target, 0.01), target));
            EXPECT_TRUE(spring.isSettled(spring.advanced(start, target, 1), target));
        }
    }
    // Critically damped, the same holds without overshoot.
    const detail::Spring critical { .response = 0.15, .dampingFraction = 1 };
    // Also split 0.02 + 0.03 = 0.05, for the critically damped case.
    auto fromRest = critical.advanced({}, 1, 0.05);
    EXPECT_NEAR(critical.advanced(critical.advanced({}, 1, 0.02), 1, 0.03).value, fromRest.value, 1e-9);
    // After 0.3 s the critically damped spring is still below 1, showing that it approaches
    // without overshoot.
    EXPECT_LT(critical.advanced({}, 1, 0.3).value, 1);
}

// The panel's and the list's backgrounds are painted from a small rendering
// stretched to the height; every height must look as the path painted whole.
TEST(RoundedPlateTest, PaintsWhatThePathPaintsAtEveryHeightAndPixelRatio)
{
    using BrivelExtension::detail::RoundedPlate;
    using BrivelExtension::detail::RoundedPlateStyle;
    // One style has an opaque fill with a translucent border, the other a faint fill with an
    // invalid border colour.
    const RoundedPlateStyle styles[] = {
        { .radius = 20, .fill = QColor(30, 30, 30), .border = QColor(255, 255, 255, 51) },
        { .radius = 15, .fill = QColor(255, 255, 255, 13), .border = QColor() },
    };
    for (const auto& style : styles) {
        for (qreal ratio : { 1.0, 2.0 }) {
            RoundedPlate plate(style);
            // One plate paints every height in turn, so a height that follows a larger one (60
            // after 1171) must still match. Heights below twice the radius are covered as well.
            for (int height : { 10, 45, 55, 131, 1171, 60 }) {
                SCOPED_TRACE("radius " + std::to_string(style.radius) + ", ratio " + std::to_string(ratio) + ", height "
                    + std::to_string(height));
                auto picture = [&](auto paint) {
                    QImage image(QSize(320, height) * ratio, QImage::Format_ARGB32_Premultiplied);
                    image.setDevicePixelRatio(ratio);
                    // An opaque red underlay makes every transparent or partly covered pixel show
                    // up in the comparison.
                    image.fill(QColor(200, 40, 40));
                    QPainter painter(&image);
                    paint(painter);
                    return image;
                };
                // The plate's stretched small rendering and the path painted whole are drawn onto
                // identical images, then compared.
                QImage stretched = picture([&](QPainter& painter) { plate.paint(painter, QRect(0, 0, 320, height)); });
                QImage direct = picture([&](QPainter& painter) {
                    RoundedPlate::paintDirectly(painter, QRectF(0, 0, 320, height), style);
                });
                // An empty string means no pixel differs by more than the tolerance.
                EXPECT_EQ(firstDifference(stretched, direct), "");
            }
        }
    }
}
