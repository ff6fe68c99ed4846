#include "ImageDownloader/ImageFilters.h"
#include "ImageDownloader/ImageOperations.h"
#include "ImageDownloader/RoundedIconImageProcessor.h"

#include "platform/foundation/DoubleDescription.h"

#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace ImageDownloader {

void draw(const ImageFilter* filter, QPainter& painter, const QImage& image, const QRectF& rect)
{
    if (filter)
        filter->draw(painter, image, rect);
    else
        painter.drawImage(rect, image);
}

namespace ImageFilters {

double FilterValue::resolved(const QSizeF& reference) const
{
    if (kind == Kind::constant)
        return value;
    return value * (axis == Axis::horizontal ? reference.width() : reference.height());
}

QRectF StylizeIcon::innerRect(const QSizeF& size) const
{
    double top = m_insets.top.resolved(size);
    double left = m_insets.left.resolved(size);
    double bottom = m_insets.bottom.resolved(size);
    double right = m_insets.right.resolved(size);
    return QRectF(left, top, size.width() - left - right, size.height() - top - bottom);
}

double StylizeIcon::resolvedCornerRadius(const QSizeF& size) const
{
    return m_cornerRadius.resolved(innerRect(size).size());
}

namespace {

// Signed distance from a point to the edge of a rounded rectangle given by
// its centre, half size and corner radius: negative inside.
double roundedRectDistance(double x, double y, double centreX, double centreY, double halfWidth, double halfHeight,
    double radius)
{
    double qx = std::abs(x - centreX) - (halfWidth - radius);
    double qy = std::abs(y - centreY) - (halfHeight - radius);
    if (qx <= 0 || qy <= 0) // along the straight edges: no square root
        return std::max(qx, qy) - radius;
    return std::sqrt(qx * qx + qy * qy) - radius;
}

double coverage(double distance)
{
    return std::clamp(0.5 - distance, 0.0, 1.0);
}

} // namespace

QImage StylizeIcon::render(const QImage& image, const QSizeF& pixelSize) const
{
    // Everything below is in the pixels of the result.
    QRectF deviceInner = innerRect(pixelSize);
    double deviceRadius = std::clamp(m_cornerRadius.resolved(deviceInner.size()), 0.0,
        std::max(0.0, std::min(deviceInner.width(), deviceInner.height()) / 2));
    double deviceBorder = m_border ? m_border->width.resolved(pixelSize) : 0;
    int width = std::max(1, static_cast<int>(std::ceil(pixelSize.width())));
    int height = std::max(1, static_cast<int>(std::ceil(pixelSize.height())));
    QImage layer(width, height, QImage::Format_ARGB32_Premultiplied);
    // Transparent is all zero bytes. Not QImage::fill: it leaves the CPU's
    // wide vector registers dirty, and the smooth scaling below then runs
    // several times slower.
    // A failed allocation gives a null image, which the caller refuses.
    if (layer.isNull())
        return layer;
    std::memset(layer.bits(), 0, static_cast<std::size_t>(layer.sizeInBytes()));
    if (image.isNull() || deviceInner.isEmpty())
        return layer;
    QSize fittedSize(std::max(1, qRound(deviceInner.width())), std::max(1, qRound(deviceInner.height())));
    QImage fitted = image.size() == fittedSize ? image : image.scaled(fittedSize, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    fitted = fitted.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    int offsetX = qRound(deviceInner.x());
    int offsetY = qRound(deviceInner.y());
    double centreX = deviceInner.center().x();
    double centreY = deviceInner.center().y();
    double halfWidth = deviceInner.width() / 2;
    double halfHeight = deviceInner.height() / 2;
    QRgb border = m_border ? qPremultiply(m_border->color.rgba()) : 0;
    double borderAlpha = qAlpha(border) / 255.0;

    int top = std::max(0, static_cast<int>(std::floor(deviceInner.top())));
    int bottom = std::min(height, static_cast<int>(std::ceil(deviceInner.bottom())));
    int left = std::max(0, static_cast<int>(std::floor(deviceInner.left())));
    int right = std::min(width, static_cast<int>(std::ceil(deviceInner.right())));
    // Pixels farther inside than the border and one pixel of antialiasing
    // are the source's as they are: each row copies that span and computes
    // coverage only towards the edges.
    double solid = deviceBorder + 1;
    auto interiorSpan = [&](double centreOfRow) -> std::pair<int, int> {
        double qy = std::abs(centreOfRow - centreY) - (halfHeight - deviceRadius);
        double reach; // how far from the centre, horizontally, a pixel centre is solid
        if (qy <= 0) {
            if (std::abs(centreOfRow - centreY) > halfHeight - solid)
                return { 0, 0 };
            reach = halfWidth - solid;
        } else {
            double inner = deviceRadius - solid;
            if (inner <= qy)
                return { 0, 0 };
            reach = (halfWidth - deviceRadius) + std::sqrt(inner * inner - qy * qy);
        }
        int from = static_cast<int>(std::ceil(centreX - reach - 0.5));
        int to = static_cast<int>(std::floor(centreX + reach - 0.5)) + 1;
        from = std::max(from, std::max(left, offsetX));
        to = std::min(to, std::min(right, offsetX + fitted.width()));
        return from < to ? std::pair { from, to } : std::pair { 0, 0 };
    };
    for (int y = top; y < bottom; ++y) {
        auto* out = reinterpret_cast<QRgb*>(layer.scanLine(y));
        int sourceY = std::clamp(y - offsetY, 0, fitted.height() - 1);
        auto* source = reinterpret_cast<const QRgb*>(fitted.constScanLine(sourceY));
        auto composeEdge = [&](int x) {
            double distance = roundedRectDistance(x + 0.5, y + 0.5, centreX, centreY, halfWidth, halfHeight, deviceRadius);
            double shape = coverage(distance);
            if (shape <= 0)
                return;
            QRgb pixel = source[std::clamp(x - offsetX, 0, fitted.width() - 1)];
            double ring = m_border ? shape - coverage(distance + deviceBorder) : 0;
            double keep = shape * (1 - borderAlpha * ring);
            auto channel = [&](int sourceValue, int borderValue) {
                return std::clamp(static_cast<int>(sourceValue * keep + borderValue * ring * shape + 0.5), 0, 255);
            };
            out[x] = qRgba(channel(qRed(pixel), qRed(border)), channel(qGreen(pixel), qGreen(border)),
                channel(qBlue(pixel), qBlue(border)), channel(qAlpha(pixel), qAlpha(border)));
        };
        auto [from, to] = interiorSpan(y + 0.5);
        if (from >= to) {
            for (int x = left; x < right; ++x)
                composeEdge(x);
            continue;
        }
        for (int x = left; x < from; ++x)
            composeEdge(x);
        std::memcpy(out + from, source + (from - offsetX), static_cast<std::size_t>(to - from) * sizeof(QRgb));
        for (int x = to; x < right; ++x)
            composeEdge(x);
    }
    return layer;
}

void StylizeIcon::draw(QPainter& painter, const QImage& image, const QRectF& rect) const
{
    painter.setRenderHint(QPainter::Antialiasing, true);
    QRectF inner = innerRect(rect.size());
    double radius = std::clamp(m_cornerRadius.resolved(inner.size()), 0.0,
        std::max(0.0, std::min(inner.width(), inner.height()) / 2));
    QPainterPath path;
    path.addRoundedRect(inner, radius, radius);
    double borderWidth = m_border ? m_border->width.resolved(rect.size()) : 0;

    QTransform device = painter.deviceTransform();
    // Units that are device pixels (as `filtered` draws): composed by hand.
    bool pixelUnits = device.type() <= QTransform::TxScale && std::abs(device.m11() - 1) < 1e-9
        && std::abs(device.m22() - 1) < 1e-9;
    if (!pixelUnits || inner.isEmpty() || image.isNull()) {
        // Any other transform: the painter's own clipping and stroking.
        painter.setClipPath(path, Qt::IntersectClip);
        painter.drawImage(inner, image);
        if (m_border) {
            QPen pen(m_border->color);
            pen.setWidthF(2 * borderWidth);
            painter.strokePath(path, pen);
        }
        return;
    }

    // The icon is composed in device pixels with exact coverage of the
    // rounded corners and of the border ring, then drawn in one copy:
    // antialiased clipping and stroking of curves by the painter costs
    // several times more.
    QImage layer = render(image, rect.size());
    // The layer is in device pixels already: a plain copy, no resampling
    // (with smoothing on, the painter takes its slow transformed path even
    // for a transform that ends up as the identity).
    bool smooth = painter.testRenderHint(QPainter::SmoothPixmapTransform);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    painter.drawImage(QRectF(QPointF(0, 0), QSizeF(layer.size())), layer);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, smooth);
    // Callers rely on the clip staying in force after the drawing.
    painter.setClipPath(path, Qt::IntersectClip);
}

std::shared_ptr<const StylizeIcon> makeRoundedIcon(const std::optional<ResourceBundle>& bundle)
{
    std::optional<QColor> named;
    if (bundle)
        named = bundle->color("dynamicInversed10AlphaColor");
    QColor color = named.value_or(QColor::fromRgbF(0, 0, 0, 0.1f));
    auto fraction = FilterValue::relative(0.1, Axis::vertical);
    return std::make_shared<StylizeIcon>(FilterValue::relative(0.23, Axis::vertical), Insets(fraction),
        Border { FilterValue::constantValue(1.0), color });
}

const std::shared_ptr<const StylizeIcon>& roundedIcon()
{
    static const auto* filter = new std::shared_ptr<const StylizeIcon>(makeRoundedIcon(resourceBundle()));
    return *filter;
}

} // namespace ImageFilters

FilteredImage filtered(const QImage& image, std::shared_ptr<const ImageFilter> filter)
{
    return FilteredImage(image, std::move(filter));
}

bool FilteredImage::draw(QPainter& painter, const QRectF& destination) const
{
    auto* device = painter.device();
    if (!device || device->width() <= 0 || device->height() <= 0)
        return false;
    painter.save();
    double pixelWidth = device->width();
    double pixelHeight = device->height();
    // `device->width()` counts pixels; the painter's units are points. Scaling
    // by destination / pixels makes one unit one device pixel where the
    // destination fills the bitmap.
    painter.scale(destination.width() / pixelWidth, destination.height() / pixelHeight);
    ImageDownloader::draw(m_filter.get(), painter, m_source, QRectF(0, 0, pixelWidth, pixelHeight));
    painter.restore();
    return true;
}

template<class Draw>
static std::optional<QImage> renderAt(Size size, double scale, Draw&& drawInto)
{
    int width = static_cast<int>(std::lround(size.width * scale));
    int height = static_cast<int>(std::lround(size.height * scale));
    if (width <= 0 || height <= 0)
        return std::nullopt;
    QImage result(width, height, QImage::Format_ARGB32_Premultiplied);
    if (result.isNull())
        return std::nullopt;
    result.setDevicePixelRatio(scale);
    result.fill(Qt::transparent);
    QPainter painter(&result);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
    drawInto(painter, QRectF(0, 0, size.width, size.height));
    painter.end();
    return result;
}

std::optional<QImage> resizeImage(const QImage& image, Size size, double scale)
{
    if (image.isNull())
        return std::nullopt;
    return renderAt(size, scale, [&](QPainter& painter, const QRectF& rect) { painter.drawImage(rect, image); });
}

std::optional<QImage> resizeImage(const FilteredImage& image, Size size, double scale)
{
    if (!image.isValid())
        return std::nullopt;
    return renderAt(size, scale, [&](QPainter& painter, const QRectF& rect) {
        // The filter composes over the transparent bitmap.
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
        image.draw(painter, rect);
    });
}

RoundedIconImageProcessor::RoundedIconImageProcessor(const std::string& id, Size size)
    : m_identifier("com.brivel.IosOnlyIconProcessor.width:" + platform::foundation::doubleDescription(size.width)
          + ".height:" + platform::foundation::doubleDescription(size.height) + ".id:" + id)
    , m_size(size)
{
}

std::optional<QImage> RoundedIconImageProcessor::process(const ProcessItem& item, const ProcessingContext& context) const
{
    // The result is as large as the caller's bounds say: held to the pixel
    // cap of decoded images, before anything is decoded or allocated.
    auto box = boundsInPixels(m_size, context);
    if (!box || exceedsPixelLimit(*box, context))
        return std::nullopt;
    auto image = decodeForProcessing(item, context);
    if (!image)
        return std::nullopt;
    // A zero side takes the image's shape from the other side.
    double width = box->width();
    double height = box->height();
    if (width == 0 && height == 0) {
        width = image->width();
        height = image->height();
    } else if (width == 0) {
        width = std::max(1.0, std::round(height * image->width() / image->height()));
    } else if (height == 0) {
        height = std::max(1.0, std::round(width * image->height() / image->width()));
    }
    if (width * height > static_cast<double>(context.limits.maxPixels))
        return std::nullopt;
    // What `resizeImage(filtered(image, roundedIcon()), size, scale)` draws,
    // composed straight into the result's pixels.
    QImage result = ImageFilters::roundedIcon()->render(*image, QSizeF(width, height));
    if (result.isNull())
        return std::nullopt;
    result.setDevicePixelRatio(context.scaleFactor);
    return result;
}

} // namespace ImageDownloader
