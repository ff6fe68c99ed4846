/*
 * Tests ClickableImage against the icon-server fixture. They cover the pointing-hand cursor being
 * pushed and popped as the mouse enters or leaves and when the view hides, clicks reaching the
 * hover view but never the image view, the tracking area following resizes, the loaded image
 * filling the view with the background cleared, and a hide during a held download leaving the
 * binding and the view untouched. Every view comes from make, so each starts at 60 x 60 with a
 * green background unless another colour is passed.
 */
#include "ImageDownloader/ClickableImage.h"
#include "ImageDownloader/HoverableView.h"
#include "ImageDownloader/ImageView.h"
#include "ImageDownloader/ModuleMainQueue.h"
#include "ImageDownloader/SharedImageCache.h"

#include "IconServerTest.h"

#include <QGuiApplication>
#include <QTest>

#include <gtest/gtest.h>


using namespace ImageDownloader;
using namespace ImageDownloaderTests;
using platform::foundation::URL;

namespace {

// Counts the mouse presses that reach a widget.
class PressCounter final : public QObject {
public:
    int presses = 0;
    // Returns false, so the press still reaches the widget and counting does not change the
    // behaviour under test.
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::MouseButtonPress)
            ++presses;
        return false;
    }
};

// A 60 x 60 clickable image made on demand.
class ClickableImageTest : public IconServerTest {
protected:
    std::unique_ptr<ClickableImage> make(const std::string& path, Binding<bool> binding, QColor colour = Qt::green)
    {
        auto view = std::make_unique<ClickableImage>(request(path), std::move(binding), colour);
        view->resize(60, 60);
        return view;
    }
};

} // namespace

TEST_F(ClickableImageTest, ThePointingHandShowsWhileTheMouseIsInsideAndTheStackStaysPaired)
{
    QWidget host; // a window larger than the view, so the mouse can leave it
    host.resize(200, 200);
    auto view = make("/red.png", Binding<bool>::constant(false));
    view->setParent(&host);
    view->setGeometry(0, 0, 60, 60);
    host.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
    auto* window = host.windowHandle();
    auto* hover = view->hoverView();

    for (int i = 0; i < 3; ++i) // repeated cursor updates inside push once
        QTest::mouseMove(window, QPoint(20 + i, 20));
    QCoreApplication::processEvents();
    EXPECT_TRUE(hover->isShowingPointingHand());
    // ASSERT rather than EXPECT because the next line dereferences the cursor.
    ASSERT_NE(QGuiApplication::overrideCursor(), nullptr);
    EXPECT_EQ(QGuiApplication::overrideCursor()->shape(), Qt::PointingHandCursor);

    QTest::mouseMove(window, QPoint(150, 150)); // outside: popped once
    QCoreApplication::processEvents();
    EXPECT_FALSE(hover->isShowingPointingHand());
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);

    QTest::mouseMove(window, QPoint(30, 30));
    QCoreApplication::processEvents();
    EXPECT_TRUE(hover->isShowingPointingHand());
    // No event-loop round follows, so the pop is expected to happen during hide itself.
    view->hide(); // out of its window: popped
    EXPECT_FALSE(hover->isShowingPointingHand());
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
    // Leaves the view without a parent, so its unique_ptr is its only owner when the test ends.
    view->setParent(nullptr);
}

TEST_F(ClickableImageTest, ClicksReachTheHoverViewAndNeverTheImage)
{
    auto view = make("/red.png", Binding<bool>::constant(false));
    view->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    PressCounter onHover;
    PressCounter onImage;
    view->hoverView()->installEventFilter(&onHover);
    view->imageView()->installEventFilter(&onImage);
    // The centre and both extreme corners together cover the whole 60 x 60 area.
    for (QPoint point : { QPoint(30, 30), QPoint(1, 1), QPoint(59, 59) })
        QTest::mouseClick(view->windowHandle(), Qt::LeftButton, {}, point);
    QCoreApplication::processEvents();
    EXPECT_EQ(onHover.presses, 3);
    // Three presses on the hover view and none on the image view, so the hover view takes presses
    // anywhere in the view.
    EXPECT_EQ(onImage.presses, 0);
}

TEST_F(ClickableImageTest, TheTrackingAreaFollowsTheSize)
{
    auto view = make("/red.png", Binding<bool>::constant(false));
    view->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    EXPECT_EQ(view->hoverView()->trackingArea(), QRect(0, 0, 60, 60));
    view->resize(90, 45);
    // The tracking area is only checked after an event-loop round, so the resize has been
    // processed first.
    QCoreApplication::processEvents();
    EXPECT_EQ(view->hoverView()->trackingArea(), QRect(0, 0, 90, 45));
}

TEST_F(ClickableImageTest, TheImageFillsTheViewWithoutAnimationAndClearsTheBackground)
{
    bool loaded = false;
    // The view writes true through the setter once its load completes; the getter reads the same
    // local.
    auto view = make("/red.png", Binding<bool>([&] { return loaded; }, [&](bool value) { loaded = value; }));
    // Checked before show, while nothing has loaded: no animation and the colour given to make.
    EXPECT_FALSE(view->imageView()->animates());
    EXPECT_EQ(view->imageView()->backgroundColor(), QColor(Qt::green));
    view->show();
    ASSERT_TRUE(runUntil([&] { return loaded; }));
    EXPECT_EQ(view->imageView()->backgroundColor().alpha(), 0);
    // Pixel positions are scaled by devicePixelRatio so the checks hold on high-density screens.
    QImage shown = view->grab().toImage();
    // A 2:1 image stretched over a square view: red to the bottom corners.
    for (QPoint point : { QPoint(2, 2), QPoint(2, 57), QPoint(57, 57), QPoint(30, 30) })
        EXPECT_EQ(shown.pixelColor(point * shown.devicePixelRatio()), QColor(Qt::red)) << point.x() << "," << point.y();
}

TEST_F(ClickableImageTest, DisappearingWhileLoadingCancelsAndChangesNothing)
{
    bool loaded = false;
    auto view = make("/held.png", Binding<bool>([&] { return loaded; }, [&](bool value) { loaded = value; }));
    view->show();
    // Waits until the server has received the request, so the hide happens while the response is
    // held back.
    ASSERT_TRUE(runUntil([&] { return server.requestCount() == 1; }));
    view->hide();
    releaseHeld();
    // Gives a late completion 200 ms to arrive before checking that none changed anything.
    settle();
    EXPECT_FALSE(loaded);
    EXPECT_FALSE(view->imageView()->image());
    EXPECT_EQ(view->imageView()->backgroundColor(), QColor(Qt::green));
}
