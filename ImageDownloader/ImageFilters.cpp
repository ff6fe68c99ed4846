#include "ImageDownloader/ImageFilters.h"
#include "ImageDownloader/ImageOperations.h"
#include "ImageDownloader/RoundedIconImageProcessor.h"

#include "platform/foundation/DoubleDescription.h"

#include <QPainterPath>

#include <cmath>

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

void StylizeIcon::draw(QPainter& painter, const QImage& image, const QRectF& rect) const
{
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
    QRectF inner = innerRect(rect.size());
    double radius = m_cornerRadius.resolved(inner.size());
    QPainterPath path;
    path.addRoundedRect(inner, radius, radius);
    painter.setClipPath(path, Qt::IntersectClip);
    painter.drawImage(inner, image);
    if (m_border) {
        QPen pen(m_border->color);
        pen.setWidthF(2 * m_border->width.resolved(rect.size()));
        painter.strokePath(path, pen);
    }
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
    auto image = decodeForProcessing(item, context);
    if (!image)
        return std::nullopt;
    return resizeImage(filtered(*image, ImageFilters::roundedIcon()), m_size, context.scaleFactor);
}

} // namespace ImageDownloader
