#include "ImageDownloader/Image.h"
#include "ImageDownloader/ImageView.h"
#include "ImageDownloader/detail/ScaledImageCache.h"

#include <QPainter>

#include <gtest/gtest.h>

using ImageDownloader::detail::ScaledImageCache;

namespace {

// Left half red, right half blue, so a scaled copy shows which way it went.
QImage halves(int side)
{
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::red);
    QPainter(&image).fillRect(side / 2, 0, side - side / 2, side, Qt::blue);
    return image;
}

} // namespace

TEST(ScaledImageCacheTest, ScalesOnceForEachImageAndSizeAndNeverServesAStaleCopy)
{
    ScaledImageCache cache(1 << 20);
    QImage icon = halves(120);
    QImage first = cache.scaled(icon, QSize(60, 60));
    EXPECT_EQ(first.size(), QSize(60, 60));
    EXPECT_EQ(first.pixelColor(10, 30), QColor(Qt::red));
    EXPECT_EQ(first.pixelColor(50, 30), QColor(Qt::blue));
    // The same image again, or a copy of it: the same scaled pixels.
    EXPECT_EQ(cache.scaled(icon, QSize(60, 60)).cacheKey(), first.cacheKey());
    QImage copy = icon;
    EXPECT_EQ(cache.scaled(copy, QSize(60, 60)).cacheKey(), first.cacheKey());
    EXPECT_EQ(cache.count(), 1u);
    // Another size is another entry; the image's own size needs none.
    EXPECT_EQ(cache.scaled(icon, QSize(30, 30)).size(), QSize(30, 30));
    EXPECT_EQ(cache.scaled(icon, QSize(120, 120)).cacheKey(), icon.cacheKey());
    EXPECT_EQ(cache.count(), 2u);
    // A changed image is scaled anew, never served its old look.
    copy.fill(Qt::green);
    EXPECT_EQ(cache.scaled(copy, QSize(60, 60)).pixelColor(10, 30), QColor(Qt::green));
}

TEST(ScaledImageCacheTest, TheLeastRecentlyUsedGoOnceTheBytesPassTheLimit)
{
    // Room for two 60 x 60 copies of 4 bytes a pixel.
    ScaledImageCache cache(2 * 60 * 60 * 4);
    QImage a = halves(120), b = halves(120), c = halves(120);
    QImage scaledA = cache.scaled(a, QSize(60, 60));
    cache.scaled(b, QSize(60, 60));
    cache.scaled(a, QSize(60, 60)); // a is now the most recently used
    cache.scaled(c, QSize(60, 60)); // b goes
    EXPECT_EQ(cache.count(), 2u);
    EXPECT_EQ(cache.byteCount(), std::size_t(2 * 60 * 60 * 4));
    EXPECT_EQ(cache.scaled(a, QSize(60, 60)).cacheKey(), scaledA.cacheKey());
    // Too big to keep at all: scaled and handed out, the cache unchanged.
    EXPECT_EQ(cache.scaled(halves(400), QSize(200, 200)).size(), QSize(200, 200));
    EXPECT_EQ(cache.count(), 2u);
}

// A 2x icon in a 1x view is drawn at the view's size, whole, both halves in place.
TEST(ScaledImageCacheTest, AnImageViewPaintsADoubleSizeIconScaledIntoItsBounds)
{
    for (auto scaling : { ImageDownloader::ImageView::ImageScaling::proportionallyDown,
             ImageDownloader::ImageView::ImageScaling::axesIndependently }) {
        ImageDownloader::ImageView view;
        view.resize(60, 60);
        view.setImageScaling(scaling);
        QImage icon = halves(120);
        icon.setDevicePixelRatio(2);
        view.setImage(ImageDownloader::Image(icon));
        QImage shown = view.grab().toImage();
        ASSERT_EQ(shown.size(), QSize(60, 60) * shown.devicePixelRatio());
        const int ratio = int(shown.devicePixelRatio());
        EXPECT_EQ(shown.pixelColor(QPoint(2, 2) * ratio), QColor(Qt::red));
        EXPECT_EQ(shown.pixelColor(QPoint(2, 57) * ratio), QColor(Qt::red));
        EXPECT_EQ(shown.pixelColor(QPoint(57, 2) * ratio), QColor(Qt::blue));
        EXPECT_EQ(shown.pixelColor(QPoint(57, 57) * ratio), QColor(Qt::blue));
    }
}
