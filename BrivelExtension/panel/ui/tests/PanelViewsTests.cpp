#include "BrivelExtension/panel/PanelGeometry.h"
#include "BrivelExtension/panel/ui/PanelViews.h"
#include "BrivelExtension/panel/ui/QtPanelWindow.h"
#include "BrivelExtension/panel/ui/detail/RoundedPlate.h"

#include "BrivelExtension/panel/ColorAsset.h"
#include "BrivelExtension/tests/PanelFixture.h"

#include "ImageDownloader/ImageView.h"
#include "ImageDownloader/SUIImage.h"
#include "ImageDownloader/tests/IconServerTest.h"

#include <QApplication>
#include <QEnterEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <QWheelEvent>
#include <QWindow>

#include <chrono>
#include <thread>

using namespace BrivelExtension;
using namespace BrivelExtension::testing;
namespace G = BrivelExtension::PanelGeometry;

namespace {

QRect qrect(const G::Rect& rect)
{
    return QRect(int(rect.x), int(rect.y), int(rect.width), int(rect.height));
}

class PanelViewsTest : public ImageDownloaderTests::IconServerTest, protected PanelFixture {
protected:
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

TEST_F(PanelViewsTest, PanelHasTheLayoutsSizesAndFramesForEachRowCountInBothAppearances)
{
    for (auto appearance : { Appearance::light, Appearance::dark }) {
        for (std::size_t count : { 0u, 1u, 3u, 5u }) {
            SCOPED_TRACE(std::to_string(count) + (appearance == Appearance::dark ? " dark" : " light"));
            model.update(TrackedBundleID::chrome, rows(count), "maps");
            ExtensionMainView view(model, appearance);
            EXPECT_EQ(view.size(), QSize(320, int(G::panelHeight(count))));
            EXPECT_EQ(view.header()->geometry(), QRect(5, 0, 310, 50));
            ASSERT_EQ(view.list()->cells().size(), count);
            for (std::size_t i = 0; i < count; ++i) {
                auto* cell = view.list()->cells()[i];
                EXPECT_EQ(QRect(cell->mapTo(&view, QPoint(0, 0)), cell->size()), qrect(G::rowFrame(i)));
                EXPECT_EQ(cell->icon()->geometry(), QRect(8, 8, 60, 60));
            }
            // Background colour inside, away from the border and the content.
            QImage picture = view.grab().toImage();
            auto background = qColor(dynamicInversedMainBackgroundColor().color(), appearance);
            EXPECT_EQ(picture.pixelColor(160, int(G::panelHeight(count)) - 2).rgb(), background.rgb());
            // Outside the rounded corner nothing is painted.
            EXPECT_EQ(picture.pixelColor(0, 0).alpha(), 0);
        }
    }
    EXPECT_EQ(G::panelHeight(0), 55);
    EXPECT_EQ(G::panelHeight(1), 131);
    EXPECT_EQ(G::panelHeight(3), 291);
    EXPECT_EQ(G::panelHeight(5), 451);
}

TEST_F(PanelViewsTest, IconsAreDrawnAndLongTextsAreElidedOnOneLine)
{
    auto list = rows(2);
    list[1].title = std::string(200, 'W');
    list[1].subtitle = "A very long application name that cannot possibly fit into one row of the panel";
    model.update(TrackedBundleID::safari, list, "maps");
    ExtensionMainView view(model, Appearance::light);
    auto* first = view.list()->cells()[0];
    ASSERT_TRUE(ImageDownloaderTests::runUntil([&] { return first->icon()->imageView()->image().has_value(); }));
    ImageDownloaderTests::runUntil([] { return false; }, std::chrono::milliseconds(50));
    QImage picture = first->grab().toImage();
    EXPECT_EQ(picture.pixelColor(8 + 30, 38).rgb(), QColor(Qt::red).rgb());

    EXPECT_EQ(first->shownTitle(), "Call to action 1");
    auto* second = view.list()->cells()[1];
    EXPECT_TRUE(second->shownTitle().endsWith(QChar(0x2026)));
    EXPECT_TRUE(second->shownSubtitle().endsWith(QChar(0x2026)));
    EXPECT_LT(QFontMetrics(QApplication::font()).horizontalAdvance(second->shownTitle()), 1000);
}

TEST_F(PanelViewsTest, ClicksAndHoverHitTheRowUnderThePointerAndTheGapHitsNothing)
{
    model.update(TrackedBundleID::appStore, rows(3), "maps");
    ExtensionMainView view(model, Appearance::dark);
    view.show();
    struct Case {
        int y; // in the panel
        std::vector<std::string> events;
    };
    const Case cases[] = {
        { int(G::rowFrame(0).y) + 38, { "app|App Store|1" } },
        { int(G::rowFrame(1).y) + 2, { "app|App Store|2" } },
        { int(G::rowFrame(2).y) + 75, { "app|App Store|3" } },
        { int(G::rowFrame(1).y) - 2, {} }, // the 4-point gap
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.y);
        analytics->events.clear();
        QWidget* target = view.childAt(100, entry.y);
        ASSERT_TRUE(target);
        QTest::mouseClick(target, Qt::LeftButton, {}, target->mapFrom(&view, QPoint(100, entry.y)));
        EXPECT_EQ(analytics->events, entry.events);
    }

    // Another list of as many rows reuses the cells, which then show and
    // report the new rows.
    auto next = rows(3);
    for (auto& entry : next)
        entry.id += 10;
    next[2].iconUrl = server.url("/blue.png");
    auto* reused = view.list()->cells()[2];
    model.update(TrackedBundleID::appStore, next, "maps");
    ASSERT_EQ(view.list()->cells()[2], reused);
    EXPECT_EQ(reused->row(), next[2]);
    analytics->events.clear();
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
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QApplication::sendEvent(cell, &enter);
    EXPECT_TRUE(cell->isHovered());
    QColor hovered = view.grab().toImage().pixelColor(spot);
    EXPECT_NE(hovered.rgb(), plain.rgb());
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
    model.update(TrackedBundleID::appStore, rows(3), "maps");
    ExtensionMainView view(model, Appearance::dark);
    view.show();
    auto* list = view.list();
    ASSERT_TRUE(ImageDownloaderTests::runUntil([&] { return list->iconsLoaded(); }));
    // Every row widget the list holds, shown or set aside (the cells have
    // no meta-object of their own: found by their C++ type).
    auto cellChildren = [&] {
        std::vector<SearchedApplicationCell*> cells;
        for (auto* child : list->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
            if (auto* cell = dynamic_cast<SearchedApplicationCell*>(child))
                cells.push_back(cell);
        return cells;
    };
    auto visibleCells = [&] {
        int count = 0;
        for (auto* cell : cellChildren())
            count += cell->isVisible();
        return count;
    };

    model.update(TrackedBundleID::appStore, rows(1), "maps");
    ASSERT_EQ(list->cells().size(), 1u);
    EXPECT_EQ(visibleCells(), 1);
    EXPECT_EQ(view.size(), QSize(320, int(G::panelHeight(1))));
    ASSERT_EQ(cellChildren().size(), 3u);
    for (auto* cell : cellChildren()) {
        if (!cell->isVisible()) {
            EXPECT_FALSE(cell->icon()->imageView()->image().has_value()) << "a hidden row lets its icon go";
        }
    }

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
    ASSERT_TRUE(ImageDownloaderTests::runUntil([&] {
        for (auto* cell : list->cells()) {
            auto image = cell->icon()->imageView()->image();
            if (!image || image->qImage().pixelColor(1, 1).rgb() != QColor(Qt::blue).rgb())
                return false;
        }
        return true;
    }));
    analytics->events.clear();
    QTest::mouseClick(list->cells()[2], Qt::LeftButton, {}, QPoint(150, 38));
    EXPECT_EQ(analytics->events, std::vector<std::string> { "app|App Store|13" });
}

// Regression: an icon still loading when the panel hid stayed blank when the
// same rows were shown again (typing "pho", deleting a character before the
// icons arrived and typing it again): the hide cancelled the load, and equal
// rows start none.
TEST_F(PanelViewsTest, AnIconStillLoadingWhenThePanelHidesLoadsWhenThePanelShowsAgain)
{
    QtPanelWindow window(model, Appearance::light);
    auto list = rows(2);
    for (auto& entry : list)
        entry.iconUrl = server.url("/held.png");
    model.update(TrackedBundleID::chrome, list, "pho");
    window.setIsVisible(true);
    ASSERT_TRUE(ImageDownloaderTests::runUntil([&] { return server.requestCount() >= 1; }));
    window.setIsVisible(false);
    releaseHeld();
    settle();
    auto* shown = window.mainView()->list();
    EXPECT_FALSE(shown->iconsLoaded());

    model.update(TrackedBundleID::chrome, list, "pho");
    window.setIsVisible(true);
    EXPECT_TRUE(ImageDownloaderTests::runUntil([&] { return shown->iconsLoaded(); }));
    window.setIsVisible(false);
}

TEST_F(PanelViewsTest, ALowerPanelScrollsItsRowsUnderTheWheelAndTheBarAndStartsEachNewListAtTheTop)
{
    model.update(TrackedBundleID::appStore, rows(14), "maps");
    ExtensionMainView view(model, Appearance::dark);
    view.setHeightLimit(400);
    view.show();
    EXPECT_EQ(view.size(), QSize(320, 400));
    EXPECT_EQ(view.sizeHint(), QSize(320, int(G::panelHeight(14))));
    EXPECT_EQ(view.header()->geometry(), QRect(5, 0, 310, 50));
    auto* list = view.list();
    EXPECT_EQ(list->geometry(), QRect(5, 50, 310, 400 - 50 - 5));
    EXPECT_EQ(list->contentHeight(), int(G::listHeight(14)));
    auto* bar = list->scrollBar();
    ASSERT_TRUE(bar->isVisible());
    EXPECT_EQ(bar->maximum(), int(G::listHeight(14)) - 345);
    // Over the rows' trailing margin, which no text reaches.
    EXPECT_EQ(bar->geometry(), QRect(310 - 6 - 2, 2, 6, 345 - 4));
    EXPECT_EQ(bar->focusPolicy(), Qt::NoFocus);

    // A wheel notch over the first row moves the rows up by the bar's
    // offset, and the row that came under the pointer is the hovered one.
    auto* first = list->cells()[0];
    QEnterEvent enter(QPointF(150, 70), QPointF(150, 70), first->mapToGlobal(QPointF(150, 70)));
    QApplication::sendEvent(first, &enter);
    ASSERT_TRUE(first->isHovered());
    // Sent to the list: a wheel event the rows leave goes on to their parent
    // only when it comes from the window system.
    QWheelEvent wheel(QPointF(150, 70), list->mapToGlobal(QPointF(150, 70)), QPoint(), QPoint(0, -120),
        Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(list, &wheel);
    ASSERT_GT(bar->value(), 6);
    for (std::size_t i = 0; i < 14; ++i)
        EXPECT_EQ(list->cells()[i]->y(), int(i) * 80 - bar->value());
    for (auto* cell : list->cells())
        EXPECT_EQ(cell->isHovered(), cell->geometry().contains(QPoint(150, 70))) << cell->row().id;
    EXPECT_FALSE(first->isHovered());

    // At the bar's end the last row shows whole at the bottom and takes the
    // click, which marks the whole list; the gap above it takes nothing.
    bar->setValue(bar->maximum());
    auto* last = list->cells()[13];
    EXPECT_EQ(last->geometry().bottom(), list->height() - 1);
    analytics->events.clear();
    for (int y : { last->geometry().top() + 38, last->geometry().top() - 2 }) {
        QPoint at = list->mapTo(&view, QPoint(100, y));
        QWidget* target = view.childAt(at);
        ASSERT_TRUE(target);
        QTest::mouseClick(target, Qt::LeftButton, {}, target->mapFrom(&view, at));
    }
    EXPECT_EQ(analytics->events, std::vector<std::string> { "app|App Store|14" });
    ASSERT_EQ(promptManager->marks.size(), 1u);
    EXPECT_EQ(promptManager->marks[0].ids.size(), 14u);

    // Equal rows stay where they were scrolled; other rows start at the top.
    model.update(TrackedBundleID::appStore, rows(14), "maps");
    EXPECT_EQ(bar->value(), bar->maximum());
    auto other = rows(14);
    other[13].title = "Other";
    model.update(TrackedBundleID::appStore, other, "maps");
    EXPECT_EQ(bar->value(), 0);
    EXPECT_EQ(first->y(), 0);

    // Without a limit the panel is as high as its content, with no bar.
    view.setHeightLimit(std::nullopt);
    EXPECT_EQ(view.size(), QSize(320, int(G::panelHeight(14))));
    EXPECT_EQ(list->height(), list->contentHeight());
    EXPECT_FALSE(bar->isVisible());
}

// Regression: the panel's appearance was fixed when its window was made,
// so a desktop switched between light and dark while the program ran kept
// the old colours.
TEST_F(PanelViewsTest, NamedColoursFollowTheApplicationsPaletteWhenTheDesktopSwitchesAppearance)
{
    struct PaletteRestorer {
        QPalette saved = QApplication::palette();
        ~PaletteRestorer()
        {
            QApplication::setPalette(saved);
            QCoreApplication::processEvents();
        }
    } restorer;
    auto setWindowColour = [](QColor colour) {
        QPalette palette = QApplication::palette();
        palette.setColor(QPalette::Window, colour);
        QApplication::setPalette(palette);
    };
    setWindowColour(QColor(240, 240, 240));
    QCoreApplication::processEvents();
    ASSERT_EQ(currentAppearance(), Appearance::light);

    QtPanelWindow window(model);
    auto* view = window.mainView();
    model.update(TrackedBundleID::chrome, rows(3), "maps");
    // Two cells set aside, to be shown again after the switch.
    model.update(TrackedBundleID::chrome, rows(1), "maps");
    auto check = [&](Appearance appearance) {
        SCOPED_TRACE(appearance == Appearance::dark ? "dark" : "light");
        model.update(TrackedBundleID::chrome, rows(3), "maps");
        EXPECT_EQ(view->appearance(), appearance);
        const QColor panel = qColor(dynamicInversedMainBackgroundColor().color(), appearance);
        QImage listFill(1, 1, QImage::Format_ARGB32_Premultiplied);
        listFill.fill(panel);
        QPainter(&listFill).fillRect(
            0, 0, 1, 1, qColor(dynamicInversed3Black5WhiteAlphaColor().color(), appearance));
        const bool dark = appearance == Appearance::dark;

        QImage picture = view->grab().toImage();
        EXPECT_EQ(picture.pixelColor(160, view->height() - 2).rgb(), panel.rgb());
        EXPECT_EQ(picture.pixelColor(160, int(G::rowFrame(1).y) - 2).rgb(), listFill.pixelColor(0, 0).rgb());
        // The close button's tint: lighter than the panel in dark, darker in
        // light.
        const QRect close(view->header()->closeButton()->mapTo(view, QPoint(0, 0)), QSize(16, 16));
        int lightest = 0;
        int darkest = 255;
        for (int y = close.top(); y <= close.bottom(); ++y)
            for (int x = close.left(); x <= close.right(); ++x) {
                lightest = std::max(lightest, picture.pixelColor(x, y).lightness());
                darkest = std::min(darkest, picture.pixelColor(x, y).lightness());
            }
        if (dark)
            EXPECT_GT(lightest, panel.lightness());
        else
            EXPECT_LT(darkest, panel.lightness());
        // A row's highlight, on cells shown before and after the switch.
        for (auto* cell : view->list()->cells()) {
            SCOPED_TRACE(cell->row().id);
            cell->setHovered(true);
            QColor hovered = view->grab().toImage().pixelColor(cell->mapTo(view, QPoint(150, 3)));
            cell->setHovered(false);
            if (dark)
                EXPECT_GT(hovered.lightness(), listFill.pixelColor(0, 0).lightness());
            else
                EXPECT_LT(hovered.lightness(), listFill.pixelColor(0, 0).lightness());
        }
        model.update(TrackedBundleID::chrome, rows(1), "maps");
    };
    check(Appearance::light);

    setWindowColour(QColor(30, 30, 30));
    ASSERT_TRUE(ImageDownloaderTests::runUntil([&] { return view->appearance() == Appearance::dark; }));
    check(Appearance::dark);

    setWindowColour(QColor(250, 250, 250));
    ASSERT_TRUE(ImageDownloaderTests::runUntil([&] { return view->appearance() == Appearance::light; }));
    check(Appearance::light);
}

TEST_F(PanelViewsTest, ChangedRowsFadeInOnTheSpringWhileShownAndEqualOrHiddenChangesShowAtOnce)
{
    auto first = rows(3);
    model.update(TrackedBundleID::chrome, first, "maps");
    ExtensionMainView view(model, Appearance::dark);
    view.show();
    auto* list = view.list();
    // The fades' time is the test's. On the real clock a loop stalled for a
    // quarter second finished the fade in one frame, and its middle, waited
    // for below, was never seen.
    auto now = std::chrono::steady_clock::now();
    list->setFrameClock([&now] { return now; });
    ASSERT_TRUE(ImageDownloaderTests::runUntil([&] { return list->iconsLoaded(); }));
    auto timersRunning = [&] {
        int running = 0;
        for (auto* timer : list->findChildren<QTimer*>(Qt::FindDirectChildrenOnly))
            running += timer->isActive();
        return running;
    };
    auto iconPixel = [&](std::size_t row) {
        return view.grab().toImage().pixelColor(list->cells()[row]->mapTo(&view, QPoint(8 + 30, 38))).rgb();
    };
    const QRgb red = QColor(Qt::red).rgb();
    EXPECT_FALSE(list->isAnimating()) << "a panel appearing shows its rows at once";
    EXPECT_EQ(iconPixel(1), red);

    model.update(TrackedBundleID::chrome, first, "maps");
    EXPECT_FALSE(list->isAnimating()) << "equal rows start nothing";
    EXPECT_EQ(timersRunning(), 0);

    // Only the changed row fades, from nothing, its icon (kept) with it.
    auto second = first;
    second[1].title = "Changed";
    model.update(TrackedBundleID::chrome, second, "maps");
    ASSERT_EQ(list->fadingRows().size(), 1u);
    EXPECT_TRUE(list->fadingRows().contains(list->cells()[1]));
    EXPECT_NE(iconPixel(1), red);
    EXPECT_EQ(iconPixel(0), red);

    // Changed again half-way, it goes on from where it is; another row
    // starts from nothing. However long the loop stalls, a frame moves the
    // fade by the time that passed.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    now += std::chrono::milliseconds(50);
    const auto halfWay = SearchedApplicationsVStackView::kRowSpring.advanced({}, 1, 0.05);
    ASSERT_TRUE(ImageDownloaderTests::runUntil([&] {
        auto state = list->fadingRows().find(list->cells()[1]);
        return state != list->fadingRows().end() && state->second.value > 0.3;
    }));
    const auto reached = list->fadingRows().at(list->cells()[1]);
    ASSERT_LT(reached.value, 1);
    EXPECT_NEAR(reached.value, halfWay.value, 1e-9);
    auto third = second;
    third[1].title = "Changed again";
    third[2].title = "Changed too";
    model.update(TrackedBundleID::chrome, third, "maps");
    EXPECT_EQ(list->fadingRows().at(list->cells()[1]).value, reached.value);
    EXPECT_EQ(list->fadingRows().at(list->cells()[1]).velocity, reached.velocity);
    EXPECT_EQ(list->fadingRows().at(list->cells()[2]).value, 0);

    // Settled: drawn plainly, and nothing left running.
    now += std::chrono::seconds(1);
    ASSERT_TRUE(ImageDownloaderTests::runUntil([&] { return !list->isAnimating(); }));
    EXPECT_EQ(timersRunning(), 0);
    for (auto* cell : list->cells())
        EXPECT_FALSE(cell->graphicsEffect());
    EXPECT_EQ(iconPixel(1), red);
    EXPECT_EQ(iconPixel(2), red);

    // A panel hidden mid-fade drops it; changes while hidden show at once.
    model.update(TrackedBundleID::chrome, first, "maps");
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
    model.update(TrackedBundleID::chrome, rows(3), "maps");
    ExtensionMainView view(model, Appearance::light);
    view.show();
    EXPECT_EQ(view.header()->title(), "These apps can help!");
    EXPECT_EQ(view.header()->logoButton()->geometry(), QRect(0, 8, 34, 34));
    EXPECT_EQ(view.header()->closeButton()->geometry(), QRect(284, 17, 16, 16));
    QTest::mouseClick(view.header()->closeButton(), Qt::LeftButton);
    EXPECT_EQ(promptManager->turnOffs, std::vector<double> { 3600 });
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
    window.mainView()->header()->onMenuBuilt = [&](QMenu* menu) { shown = menu; };
    QTest::mouseClick(window.mainView()->header()->logoButton(), Qt::LeftButton);
    ASSERT_TRUE(shown);
    QStringList texts;
    for (auto* action : shown->actions())
        texts << (action->isSeparator() ? "-" : action->text());
    EXPECT_EQ(texts, (QStringList { "Turn off for 1 day", "Turn off for 1 week", "Settings...", "-", "Ask AI Assistant" }));
    EXPECT_GE(shown->minimumWidth(), 200);
    // Regression: the menu opened 5 points further left and down, counted
    // from the 34 x 34 button instead of the 24 x 24 image it frames.
    // The menu's top-left corner lies 75 left of and 10 below the lower-left
    // corner of the logo's image, which sits centred in its button.
    QPoint button = window.mainView()->header()->logoButton()->mapToGlobal(QPoint(0, 0));
    const QPoint imageLowerLeft(button.x() + 5, button.y() + 5 + 24);
    EXPECT_EQ(window.mainView()->header()->menuLocation(),
        QPoint(imageLowerLeft.x() - 75, imageLowerLeft.y() + 10));
    // The window at (400, 300); the header 5 in, the button 8 down.
    EXPECT_EQ(window.mainView()->header()->menuLocation(), QPoint(400 + 5 + 5 - 75, 300 + 8 + 5 + 24 + 10));

    shown->actions()[1]->trigger();
    EXPECT_EQ(promptManager->turnOffs, std::vector<double> { 604800 });
    EXPECT_EQ(analytics->events, std::vector<std::string> { "logo|Spotlight|Turn off for 1 week" });
    shown->close();
}

TEST_F(PanelViewsTest, WindowNeverTakesFocusFollowsItsContentAndConvertsFramesFromTheBottomLeft)
{
    QtPanelWindow window(model, Appearance::dark);
    EXPECT_TRUE(window.window()->windowFlags().testFlag(Qt::WindowDoesNotAcceptFocus));
    EXPECT_TRUE(window.window()->testAttribute(Qt::WA_ShowWithoutActivating));
    model.update(TrackedBundleID::chrome, rows(5), "maps");
    EXPECT_EQ(window.window()->size(), QSize(320, 451));
    model.update(TrackedBundleID::chrome, rows(1), "maps");
    EXPECT_EQ(window.window()->size(), QSize(320, 131));

    EXPECT_EQ(toQtScreen(CGRect { { 100, 900 }, { 320, 131 } }, 1080), QRect(100, 49, 320, 131));
    EXPECT_EQ(fromQtScreen(QRect(100, 49, 320, 131), 1080), (CGRect { { 100, 900 }, { 320, 131 } }));
    double height = QGuiApplication::primaryScreen()->geometry().height();
    window.setFrame(CGRect { { 50, height - 200 - 131 }, { 320, 131 } }, true, true);
    EXPECT_EQ(window.window()->pos(), QPoint(50, 200));
    EXPECT_EQ(window.frame(), (CGRect { { 50, height - 200 - 131 }, { 320, 131 } }));
    window.setIsVisible(true);
    EXPECT_TRUE(window.window()->isVisible());
    window.setIsVisible(false);
    EXPECT_FALSE(window.window()->isVisible());
}

// Regression: for a broad query the window grew with its rows past the
// screen's bottom (14 rows, 1,171 points), and the rows below could be
// neither seen nor clicked.
TEST_F(PanelViewsTest, WindowNeverReachesPastTheScreensVisibleAreaAndItsListScrollsToEveryRow)
{
    QtPanelWindow window(model, Appearance::light);
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    const double height = QGuiApplication::primaryScreen()->geometry().height();
    ASSERT_LT(area.height(), int(G::panelHeight(14))) << "a screen lower than 14 rows";
    model.update(TrackedBundleID::chrome, rows(14), "photo");
    // The frame rule's place: top 100 points down.
    auto place = [&](double top, double x = 50) {
        auto frame = window.frame();
        window.setFrame(CGRect { { x, height - top - frame.size.height }, frame.size }, true, true);
    };
    place(100);
    window.setIsVisible(true);
    EXPECT_EQ(window.window()->geometry(), QRect(50, 100, 320, area.bottom() + 1 - 100));
    EXPECT_TRUE(area.contains(window.window()->geometry()));
    EXPECT_EQ(window.mainView()->size(), window.window()->size());
    EXPECT_EQ(window.frame(), fromQtScreen(window.window()->geometry(), height));

    // Every row can be reached: the last one, scrolled into view, takes the
    // click, which marks the whole list as acted on.
    auto* list = window.mainView()->list();
    ASSERT_TRUE(list->scrollBar()->isVisible());
    list->scrollBar()->setValue(list->scrollBar()->maximum());
    auto* last = list->cells()[13];
    ASSERT_TRUE(QRect(QPoint(0, 0), list->size()).contains(last->geometry()));
    const QPointF at = last->mapTo(window.window(), QPoint(150, 38));
    for (auto type : { QEvent::MouseButtonPress, QEvent::MouseButtonRelease }) {
        QMouseEvent event(type, at, at, window.window()->mapToGlobal(at), Qt::LeftButton,
            type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
        QGuiApplication::sendEvent(window.window()->windowHandle(), &event);
    }
    EXPECT_EQ(analytics->events, std::vector<std::string> { "app|Google Chrome|14" });
    ASSERT_EQ(promptManager->marks.size(), 1u);
    EXPECT_EQ(promptManager->marks[0].ids.size(), 14u);

    // Fewer rows fit at the same place; placed low, the window moves up to
    // keep its header and a row; placed past the right edge, it comes in.
    model.update(TrackedBundleID::chrome, rows(3), "photos");
    EXPECT_EQ(window.window()->geometry(), QRect(50, 100, 320, int(G::panelHeight(3))));
    EXPECT_FALSE(list->scrollBar()->isVisible());
    place(area.bottom() + 1 - 40);
    EXPECT_EQ(window.window()->geometry(), QRect(50, area.bottom() + 1 - 131, 320, 131));
    EXPECT_TRUE(list->scrollBar()->isVisible());
    place(60, area.right() + 1 - 100);
    EXPECT_EQ(window.window()->geometry(), QRect(area.right() + 1 - 320, 60, 320, 291));

    // Dragged by the user, the window stays where it was put as its rows
    // change, and fits there.
    window.window()->move(30, 200);
    model.update(TrackedBundleID::chrome, rows(14), "photo");
    EXPECT_EQ(window.window()->geometry(), QRect(30, 200, 320, area.bottom() + 1 - 200));
    window.setIsVisible(false);
}

// Regression: the window moves when dragged by its background, so a press
// that a row or a button left to it started a move, and the click never
// came back to the row on a real display.
TEST_F(PanelViewsTest, PressesOnRowsAndButtonsStayWithThemInTheWindowMovableByItsBackground)
{
    QtPanelWindow window(model, Appearance::light);
    ASSERT_TRUE(window.window()->isMovableByWindowBackground());
    model.update(TrackedBundleID::chrome, rows(2), "maps");
    window.setIsVisible(true);

    struct PressCounter : QObject {
        bool eventFilter(QObject*, QEvent* event) override
        {
            count += event->type() == QEvent::MouseButtonPress;
            return false;
        }
        int count = 0;
    } reachedWindow;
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
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.what);
        reachedWindow.count = 0;
        const QPointF at = entry.target->mapTo(window.window(), QPoint(1, 1));
        QMouseEvent press(QEvent::MouseButtonPress, at, at, window.window()->mapToGlobal(at), Qt::LeftButton,
            Qt::LeftButton, Qt::NoModifier);
        QGuiApplication::sendEvent(window.window()->windowHandle(), &press);
        QMouseEvent release(QEvent::MouseButtonRelease, at, at, window.window()->mapToGlobal(at), Qt::LeftButton,
            Qt::NoButton, Qt::NoModifier);
        QGuiApplication::sendEvent(window.window()->windowHandle(), &release);
        EXPECT_EQ(reachedWindow.count > 0, entry.reachesWindow);
    }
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
            int most = std::max({ std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                std::abs(qBlue(p) - qBlue(q)), std::abs(qAlpha(p) - qAlpha(q)) });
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
    const auto spring = SearchedApplicationsVStackView::kRowSpring;
    detail::SpringState state;
    double peak = 0;
    double settledAt = -1;
    for (int frame = 1; frame <= 40; ++frame) {
        state = spring.advanced(state, 1, 1.0 / 120);
        peak = std::max(peak, state.value);
        if (settledAt < 0 && spring.isSettled(state, 1))
            settledAt = frame / 120.0;
        if (frame == 6) {
            EXPECT_GT(state.value, 0.3) << "a quick response";
        }
    }
    EXPECT_GT(peak, 1.0) << "underdamped";
    EXPECT_LT(peak, 1.01);
    EXPECT_GT(settledAt, 0.1);
    EXPECT_LT(settledAt, 0.25);

    // One long step equals many short ones, and a tiny step moves by the
    // velocity, from rest or mid-flight, toward a new target too.
    const detail::SpringState starts[] = { { 0, 0 }, { 0.4, 9 }, { 1.2, -3 } };
    for (const auto& start : starts) {
        for (double target : { 1.0, 0.5 }) {
            SCOPED_TRACE(std::to_string(start.value) + " " + std::to_string(start.velocity) + " to " + std::to_string(target));
            auto stepped = start;
            for (int step = 0; step < 10; ++step)
                stepped = spring.advanced(stepped, target, 0.005);
            auto whole = spring.advanced(start, target, 0.05);
            EXPECT_NEAR(stepped.value, whole.value, 1e-9);
            EXPECT_NEAR(stepped.velocity, whole.velocity, 1e-9);
            auto tiny = spring.advanced(start, target, 1e-6);
            EXPECT_NEAR(tiny.value, start.value + start.velocity * 1e-6, 1e-8);
            EXPECT_FALSE(spring.isSettled(spring.advanced(start, target, 0.01), target));
            EXPECT_TRUE(spring.isSettled(spring.advanced(start, target, 1), target));
        }
    }
    // Critically damped, the same holds without overshoot.
    const detail::Spring critical { .response = 0.15, .dampingFraction = 1 };
    auto fromRest = critical.advanced({}, 1, 0.05);
    EXPECT_NEAR(critical.advanced(critical.advanced({}, 1, 0.02), 1, 0.03).value, fromRest.value, 1e-9);
    EXPECT_LT(critical.advanced({}, 1, 0.3).value, 1);
}

// The panel's and the list's backgrounds are painted from a small rendering
// stretched to the height; every height must look as the path painted whole.
TEST(RoundedPlateTest, PaintsWhatThePathPaintsAtEveryHeightAndPixelRatio)
{
    using BrivelExtension::detail::RoundedPlate;
    using BrivelExtension::detail::RoundedPlateStyle;
    const RoundedPlateStyle styles[] = {
        { .radius = 20, .fill = QColor(30, 30, 30), .border = QColor(255, 255, 255, 51) },
        { .radius = 15, .fill = QColor(255, 255, 255, 13), .border = QColor() },
    };
    for (const auto& style : styles) {
        for (qreal ratio : { 1.0, 2.0 }) {
            RoundedPlate plate(style);
            for (int height : { 10, 45, 55, 131, 1171, 60 }) {
                SCOPED_TRACE("radius " + std::to_string(style.radius) + ", ratio " + std::to_string(ratio) + ", height "
                    + std::to_string(height));
                auto picture = [&](auto paint) {
                    QImage image(QSize(320, height) * ratio, QImage::Format_ARGB32_Premultiplied);
                    image.setDevicePixelRatio(ratio);
                    image.fill(QColor(200, 40, 40));
                    QPainter painter(&image);
                    paint(painter);
                    return image;
                };
                QImage stretched = picture([&](QPainter& painter) { plate.paint(painter, QRect(0, 0, 320, height)); });
                QImage direct = picture([&](QPainter& painter) {
                    RoundedPlate::paintDirectly(painter, QRectF(0, 0, 320, height), style);
                });
                EXPECT_EQ(firstDifference(stretched, direct), "");
            }
        }
    }
}
