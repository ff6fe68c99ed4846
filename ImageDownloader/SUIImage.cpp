/*
 * Builds a DeclarativeImage whose animation plays, then adds an ImageView child, makes it fill
 * this view and attaches it.
 */
#include "ImageDownloader/SUIImage.h"

#include "ImageDownloader/ImageView.h"

namespace ImageDownloader {

SUIImage::SUIImage(ImageLoadableRequest request, Binding<bool> isLoaded, QColor placeholderColor, QWidget* parent)
    : DeclarativeImage(std::move(request), std::move(isLoaded), placeholderColor, Animation::plays, parent)
{
    auto* imageView = new ImageView(this);
    fill(this, imageView);
    attach(imageView);
}

} // namespace ImageDownloader
