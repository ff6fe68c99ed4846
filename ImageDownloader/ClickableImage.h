#pragma once

// ClickableImage: the declarative view that shows an icon inside a
// `HoverableView`, so the pointing hand shows over it and every mouse
// event inside goes to the hover view, never to the image. The image fills
// the view whatever its aspect ratio and animation does not play;
// placeholder colour, loaded binding and life as `DeclarativeImage` says.

#include "ImageDownloader/DeclarativeImage.h"

namespace ImageDownloader {

class HoverableView;

class ClickableImage : public DeclarativeImage {
public:
    ClickableImage(ImageLoadableRequest request, Binding<bool> isLoaded, QColor placeholderColor, QWidget* parent = nullptr);

    HoverableView* hoverView() const { return m_view; }

private:
    HoverableView* m_view; // child
};

} // namespace ImageDownloader
