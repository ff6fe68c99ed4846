/*
 * Tests for `SUIImage`, a declarative wrapper around an `ImageView` that loads from a request and
 * reports success through a `Binding<bool>`. The view shows its placeholder colour as background
 * until the first load succeeds, then clears it for good. Hiding the view cancels a load in
 * flight, and showing it again restarts only a load that never delivered. The fixture counts each
 * binding write, so a repeated write of the same value would still show up.
 */
#include "ImageDownloader/ImageView.h"
#include "ImageDownloader/ModuleMainQueue.h"
#include "ImageDownloader/SUIImage.h"
#include "ImageDownloader/SharedImageCache.h"

#include "IconServerTest.h"

#include <gtest/gtest.h>


using namespace ImageDownloader;
using namespace ImageDownloaderTests;
using platform::foundation::URL;

namespace {

// A load's binding writes counted.
class DeclarativeViewTest : public IconServerTest {
protected:
    // The getter reads `loaded`; the setter stores the value and bumps `writes`, so a test can
    // tell "written false" from "never written".
    Binding<bool> loadedBinding()
    {
        return Binding<bool>([this] { return loaded; }, [this](bool value) {
            loaded = value;
            ++writes;
        });
    }

    bool loaded = false;
    int writes = 0;
};

} // namespace

TEST_F(DeclarativeViewTest, PlaceholderColourUntilTheFirstSuccessThenClearForGood)
{
    SUIImage view(request("/red.png"), loadedBinding(), Qt::red);
    EXPECT_EQ(view.imageView()->backgroundColor(), QColor(Qt::red));
    EXPECT_TRUE(view.imageView()->animates());
    ASSERT_TRUE(runUntil([&] { return loaded; }));
    EXPECT_EQ(view.imageView()->backgroundColor().alpha(), 0);
    ASSERT_TRUE(view.imageView()->image());
    EXPECT_EQ(view.imageView()->image()->pixelWidth(), 40); // zero bounds: as delivered

    // A later failure restores nothing and writes nothing.
    view.setRequest(request("/missing.png"));
    settle();
    EXPECT_EQ(view.imageView()->backgroundColor().alpha(), 0);
    // Only the first success wrote; the failure of the second request wrote neither false nor
    // true.
    EXPECT_EQ(writes, 1);
}

TEST_F(DeclarativeViewTest, AFailedLoadKeepsThePlaceholderColourAndWritesNothing)
{
    SUIImage view(request("/missing.png"), loadedBinding(), Qt::red);
    settle();
    EXPECT_EQ(view.imageView()->backgroundColor(), QColor(Qt::red));
    EXPECT_EQ(writes, 0);
}

TEST_F(DeclarativeViewTest, AConstantBindingDropsTheWriteAndTheBackgroundStaysClear)
{
    // A constant binding discards writes, so `get()` stays false after the load.
    auto binding = Binding<bool>::constant(false);
    SUIImage view(request("/red.png"), binding, Qt::transparent);
    ASSERT_TRUE(runUntil([&] { return view.imageView()->image().has_value(); }));
    settle();
    // The image arrived although nothing could be written, so a dropped write does not stop the
    // load.
    EXPECT_FALSE(binding.get());
    EXPECT_EQ(view.imageView()->backgroundColor().alpha(), 0);
}

TEST_F(DeclarativeViewTest, DisappearingWhileLoadingCancelsAndChangesNothing)
{
    SUIImage view(request("/held.png"), loadedBinding(), Qt::red);
    view.show();
    // Waiting until the server has seen the one request makes the hide fall while the load is in
    // flight.
    ASSERT_TRUE(runUntil([&] { return server.requestCount() == 1; }));
    view.hide();
    releaseHeld();
    // Once the response is released and events settle, a cancelled load must leave image, colour
    // and binding untouched.
    settle();
    EXPECT_FALSE(view.imageView()->image());
    EXPECT_EQ(view.imageView()->backgroundColor(), QColor(Qt::red));
    EXPECT_EQ(writes, 0);
}

// A load that a hide cancelled starts again when the view is shown again;
// a view that had its image loads nothing more.
TEST_F(DeclarativeViewTest, ShownAgainAfterAHideThatCancelledItsLoadLoadsAgain)
{
    SUIImage cancelled(request("/held.png"), loadedBinding(), Qt::red);
    cancelled.show();
    ASSERT_TRUE(runUntil([&] { return server.requestCount() == 1; }));
    cancelled.hide();
    releaseHeld();
    settle();
    EXPECT_FALSE(cancelled.imageView()->image());
    cancelled.show();
    // The second show issues a new request, and this time the binding is written once.
    ASSERT_TRUE(runUntil([&] { return loaded; }));
    EXPECT_TRUE(cancelled.imageView()->image());
    EXPECT_EQ(writes, 1);

    SUIImage done(request("/red.png"), Binding<bool>::constant(false), Qt::red);
    done.show();
    ASSERT_TRUE(runUntil([&] { return done.imageView()->image().has_value(); }));
    const int requests = server.requestCount();
    done.hide();
    done.show();
    settle();
    // A view that already has its image asks the server for nothing on hide and show, and ends up
    // not loading.
    EXPECT_EQ(server.requestCount(), requests);
    EXPECT_FALSE(done.imageView()->isLoading());
}
