/*
 * Tests for the rounded icon processor and the style behind it. One group checks the identifier
 * text and how the style resolves insets, corner radius and border width against a size. Another
 * renders through `process`, which takes a `ProcessItem` (encoded bytes or an already decoded
 * image) and a `ProcessingContext` (scale and limits) and returns an optional image. It checks
 * pixels at the corners, the border and the middle, and that bad bytes or oversized bounds give
 * nothing. The last group calls the filter `draw` helpers straight on a `QPainter`.
 */
#include "ImageDownloader/ImageFilters.h"
#include "ImageDownloader/ImageOperations.h"
#include "ImageDownloader/RoundedIconImageProcessor.h"

#include "QtTestEnvironment.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>

using namespace ImageDownloader;
using namespace ImageDownloader::ImageFilters;
using namespace ImageDownloaderTests;

TEST(RoundedIconImageProcessor, IdentifierWritesSizesAsSwiftDoubles)
{
    struct Case {
        std::string id;
        Size size;
        std::string expected;
    };
    // Whole numbers gain a ".0" (60 becomes "60.0"), fractions keep their digits (60.5), and very
    // large values take exponent form (1e16 becomes "1e+16"); the id is appended unchanged, even
    // "/".
    const Case cases[] = {
        { "app.png", { 60, 60 }, "com.brivel.IosOnlyIconProcessor.width:60.0.height:60.0.id:app.png" },
        { "app.png", { 60.5, 60 }, "com.brivel.IosOnlyIconProcessor.width:60.5.height:60.0.id:app.png" },
        { "/", { 0, 60 }, "com.brivel.IosOnlyIconProcessor.width:0.0.height:60.0.id:/" },
        { "x", { 1e16, 0.1 }, "com.brivel.IosOnlyIconProcessor.width:1e+16.height:0.1.id:x" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(RoundedIconImageProcessor(c.id, c.size).identifier(), c.expected);
}

TEST(StylizeIcon, ResolvesInsetsRadiusAndBorderAgainstTheRightSizes)
{
    const auto& style = *roundedIcon();
    struct Case {
        QSizeF size;
        QRectF inner;
        double radius;
    };
    // The expected values work out to an inset of a tenth of the shorter side and a radius of 0.23
    // times the inner rectangle's shorter side: 120 gives 12 and 0.23 × 96 = 22.08; 200 × 100
    // gives 10 and 0.23 × 80 = 18.4.
    const Case cases[] = {
        { { 120, 120 }, { 12, 12, 96, 96 }, 22.08 },
        { { 200, 100 }, { 10, 10, 180, 80 }, 18.4 },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(style.innerRect(c.size), c.inner);
        EXPECT_NEAR(style.resolvedCornerRadius(c.size), c.radius, 1e-9);
    }
    // A relative border width takes the whole rectangle, not the inner one.
    FilterValue relativeWidth = FilterValue::relative(0.01, Axis::horizontal);
    // 0.01 of the 200-point horizontal axis is 2; the 180-point inner width would give 1.8.
    EXPECT_DOUBLE_EQ(relativeWidth.resolved({ 200, 100 }), 2.0);
    // Bare numbers: an integer as is, a floating-point number through a 32-bit float.
    EXPECT_EQ(FilterValue(3).value, 3.0);
    // 0.1 has no exact float form, so the stored double equals 0.1f widened, not the double
    // literal 0.1.
    EXPECT_EQ(FilterValue(0.1).value, static_cast<double>(0.1f));
}

TEST(StylizeIcon, BorderFallsBackToBlackAtAlphaOneTenthWithoutTheBundle)
{
    // `std::nullopt` in place of a bundle leaves no colour to read, yet a border is still made.
    auto style = makeRoundedIcon(std::nullopt);
    ASSERT_TRUE(style->border());
    EXPECT_EQ(style->border()->color, QColor::fromRgbF(0, 0, 0, 0.1f));
    EXPECT_EQ(style->border()->width.resolved({ 500, 500 }), 1.0);
}

TEST(RoundedIconImageProcessor, DrawsARoundedBorderedIconAtScaleTwo)
{
    RoundedIconImageProcessor processor("icon", { 60, 60 });
    // A 256 × 256 red PNG drawn into 60 × 60 points at scale 2 gives 120 × 120 pixels with a
    // device pixel ratio of 2.
    auto output = processor.process(ProcessItem(encode(solidImage(256, 256, Qt::red), "png")), { 2.0, {} });
    ASSERT_TRUE(output);
    EXPECT_EQ(output->size(), QSize(120, 120));
    EXPECT_EQ(output->devicePixelRatio(), 2.0);

    // Outside the insets and in the rounded corner: transparent.
    EXPECT_EQ(output->pixelColor(0, 0).alpha(), 0);
    // x = 5 lies in the 12-pixel left inset.
    EXPECT_EQ(output->pixelColor(5, 60).alpha(), 0);
    // (14, 14) is inside the inner rectangle but outside the arc of its 22.08-pixel corner radius.
    EXPECT_EQ(output->pixelColor(14, 14).alpha(), 0);
    // The middle: the icon itself.
    EXPECT_EQ(output->pixelColor(60, 60), QColor(Qt::red));
    // The first pixel row inside the top edge: red under 10 % black, one pixel wide.
    QColor border = output->pixelColor(60, 12);
    EXPECT_EQ(border.alpha(), 255);
    // 10 % black over pure red leaves 255 × 0.9 ≈ 230 of red; the tolerance absorbs rounding.
    EXPECT_NEAR(border.red(), 230, 2);
    EXPECT_EQ(border.green(), 0);
    EXPECT_EQ(output->pixelColor(60, 13), QColor(Qt::red));
    // Row 11 is the last row of the top inset, so the border stays inside the inner rectangle.
    EXPECT_EQ(output->pixelColor(60, 11).alpha(), 0);
}

TEST(RoundedIconImageProcessor, GivesNothingForBytesThatAreNoImage)
{
    RoundedIconImageProcessor processor("icon", { 60, 60 });
    // Bytes that do not decode give an empty optional rather than a null image.
    EXPECT_FALSE(processor.process(ProcessItem(QByteArray("<html>not an icon</html>")), { 2.0, {} }));
}

TEST(ImageFilter, AnAbsentFilterDrawsTheImageUnchangedIntoTheWholeRect)
{
    QImage canvas = solidImage(20, 20, Qt::transparent);
    QPainter painter(&canvas);
    // A null filter pointer stretches the 2 × 2 image over the whole 10 × 10 target rectangle and
    // draws nothing outside it.
    draw(nullptr, painter, solidImage(2, 2, Qt::blue), QRectF(10, 10, 10, 10));
    painter.end();
    EXPECT_EQ(canvas.pixelColor(9, 9).alpha(), 0);
    EXPECT_EQ(canvas.pixelColor(10, 10), QColor(Qt::blue));
    EXPECT_EQ(canvas.pixelColor(19, 19), QColor(Qt::blue));
}

TEST(StylizeIcon, LeavesTheRoundedClipInForceAfterDrawing)
{
    QImage canvas = solidImage(120, 120, Qt::transparent);
    QPainter painter(&canvas);
    // The blue fill that follows lands only where the clip set by this call still allows.
    roundedIcon()->draw(painter, solidImage(10, 10, Qt::red), QRectF(0, 0, 120, 120));
    painter.fillRect(QRectF(0, 0, 120, 120), Qt::blue);
    painter.end();
    EXPECT_EQ(canvas.pixelColor(0, 0).alpha(), 0);
    EXPECT_EQ(canvas.pixelColor(14, 14).alpha(), 0);
    // The corner pixel stays transparent while the middle turns blue, so the clip was not
    // restored.
    EXPECT_EQ(canvas.pixelColor(60, 60), QColor(Qt::blue));
}

// Regression: bounds of 100,000 x 100,000 points wrote into the null image
// of a failed allocation (SIGSEGV), and 30,000 x 30,000 allocated for
// longer than a load may take.
TEST(RoundedIconImageProcessor, GivesNothingForASizeOverThePixelCapBeforeAllocating)
{
    const auto icon = encode(solidImage(16, 16, Qt::red), "png");
    // A cap of 10,000 pixels; the body limit is set so it plays no part here.
    const ProcessingContext small { 1.0, { .maxBodyBytes = 1 << 20, .maxPixels = 100 * 100 } };
    struct Case {
        Size size;
        ProcessingContext context;
        std::optional<QSize> expected;
    };
    // Points times scale give pixels. 100 × 100 at scale 1 is exactly 10,000 and is kept; 101 ×
    // 100 is 10,100 and is refused. 50 × 50 at scale 2 is 100 × 100 pixels; 51 × 50 gives 102 ×
    // 100 = 10,200. The default limits refuse the huge sizes, and infinite, NaN and negative sizes
    // give nothing as well.
    const Case cases[] = {
        { { 100, 100 }, small, QSize(100, 100) },
        { { 101, 100 }, small, std::nullopt },
        { { 50, 50 }, { 2.0, small.limits }, QSize(100, 100) },
        { { 51, 50 }, { 2.0, small.limits }, std::nullopt },
        { { 100000, 100000 }, { 2.0, {} }, std::nullopt },
        { { 30000, 30000 }, { 2.0, {} }, std::nullopt },
        { { 1e300, 1e300 }, { 2.0, {} }, std::nullopt },
        { { std::nan(""), 60 }, { 2.0, {} }, std::nullopt },
        { { -60, -60 }, { 2.0, {} }, std::nullopt },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.size.width) + " x " + std::to_string(c.size.height));
        RoundedIconImageProcessor processor("icon", c.size);
        // Both the encoded bytes and a decoded image go through each case, so the cap holds on
        // either input path.
        for (const auto& item : { ProcessItem(icon), ProcessItem(solidImage(16, 16, Qt::red)) }) {
            auto output = processor.process(item, c.context);
            EXPECT_EQ(output ? std::optional(output->size()) : std::nullopt, c.expected);
        }
    }
}
