#pragma once

// DeclarativeImage: what the module's declarative image views share. It
// shows the image of one icon request in an `ImageView` (made by the
// subclass). Until an image has arrived the image view's background is the
// placeholder colour; the first successful load clears it and writes true
// through `isLoaded`. A failed or cancelled load changes nothing, and
// nothing restores the colour or writes false later.
//
// Its life is that of a declarative view: made (the subclass builds its
// views and attaches the image view), updated (at attachment and by each
// `setRequest`: a new load of the current request into the same image
// view, cancelling the one before), disappeared (hidden or destroyed: the
// running load is cancelled), and appeared again: a load that a hide
// cancelled starts again, since the view's inputs may never change to start
// it (a panel shown again with the same rows).
//
// Main thread only; the colour and the binding change in a later turn of
// the main queue than the one that delivered the image.

#include "ImageDownloader/Binding.h"
#include "ImageDownloader/ImageLoadableRequest.h"

#include <QColor>
#include <QWidget>

namespace ImageDownloader {

class ImageView;

class DeclarativeImage : public QWidget {
public:
    ~DeclarativeImage() override;

    const ImageLoadableRequest& request() const { return m_request; }
    // The framework's update with new inputs.
    void setRequest(ImageLoadableRequest request);
    ImageView* imageView() const { return m_imageView; }

protected:
    enum class Animation { plays, stopped };

    DeclarativeImage(ImageLoadableRequest request, Binding<bool> isLoaded, QColor placeholderColor, Animation animation,
        QWidget* parent);
    // Configures `imageView` (a descendant) and starts the first load.
    void attach(ImageView* imageView);
    // Lays `child` out to fill `parent`.
    static void fill(QWidget* parent, QWidget* child);

    void hideEvent(QHideEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void updateView();

    ImageLoadableRequest m_request;
    Binding<bool> m_isLoaded;
    QColor m_placeholderColor;
    Animation m_animation;
    ImageView* m_imageView = nullptr; // a descendant
    bool m_reloadWhenShown = false; // a hide cancelled the load
};

} // namespace ImageDownloader
