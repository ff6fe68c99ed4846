/*
 * Nests an image view inside a hover container that fills this widget, then attaches it, which
 * starts the first load.
 */
#include "ImageDownloader/ClickableImage.h"

#include "ImageDownloader/HoverableView.h"
#include "ImageDownloader/ImageView.h"

namespace ImageDownloader {

ClickableImage::ClickableImage(ImageLoadableRequest request, Binding<bool> isLoaded, QColor placeholderColor, QWidget* parent)
    : DeclarativeImage(std::move(request), std::move(isLoaded), placeholderColor, Animation::stopped, parent)
    , m_view(new HoverableView(this))
{
    // As a child of the hover view, the image view is made transparent to the mouse by the hover
    // view's child event.
    auto* imageView = new ImageView(m_view);
    fill(this, m_view);
    fill(m_view, imageView);
    imageView->setImageScaling(ImageView::ImageScaling::axesIndependently);
    attach(imageView);
}

} // namespace ImageDownloader
