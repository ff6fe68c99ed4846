#pragma once

// SUIImage: the declarative view that shows an icon in an `ImageView`
// filling it, animation playing; placeholder colour, loaded binding and
// life as `DeclarativeImage` says.
//
//     auto* icon = new SUIImage(request, Binding<bool>::constant(false), Qt::transparent, row);

#include "ImageDownloader/DeclarativeImage.h"

namespace ImageDownloader {

class SUIImage : public DeclarativeImage {
public:
    SUIImage(ImageLoadableRequest request, Binding<bool> isLoaded, QColor placeholderColor, QWidget* parent = nullptr);
};

} // namespace ImageDownloader
