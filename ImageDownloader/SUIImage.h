#pragma once

// SUIImage: a widget that shows the image of one icon request in an
// `ImageView` filling it. Until an image has arrived the image view's
// background is the placeholder colour; the first successful load clears it
// and writes true through `isLoaded`. A failed or cancelled load changes
// nothing, and nothing restores the colour or writes false later.
//
// Its life is that of a declarative view: made (the image view configured),
// updated (`setRequest`, and once at construction: each update starts a new
// load of the current request into the same image view, cancelling the one
// before), disappeared (hidden or destroyed: the running load is cancelled).
//
//     auto* icon = new SUIImage(request, Binding<bool>::constant(false), Qt::transparent, row);
//
// Main thread only; the colour and the binding change in a later turn of
// the main queue than the one that delivered the image.

#include "ImageDownloader/Binding.h"
#include "ImageDownloader/ImageLoadableRequest.h"

#include <QColor>
#include <QWidget>

namespace ImageDownloader {

class ImageView;

class SUIImage : public QWidget {
public:
    SUIImage(ImageLoadableRequest request, Binding<bool> isLoaded, QColor placeholderColor, QWidget* parent = nullptr);
    ~SUIImage() override;

    const ImageLoadableRequest& request() const { return m_request; }
    // The framework's update with new inputs.
    void setRequest(ImageLoadableRequest request);
    ImageView* imageView() const { return m_imageView; }

protected:
    void hideEvent(QHideEvent* event) override;

private:
    void updateView();

    ImageLoadableRequest m_request;
    Binding<bool> m_isLoaded;
    QColor m_placeholderColor;
    ImageView* m_imageView; // child
};

// Loads `request` into `view` through its binding; on success, in a later
// main-queue turn, clears the view's background and writes true through
// `isLoaded`. Shared by the module's declarative image views.
void loadDeclaratively(ImageView& view, const ImageLoadableRequest& request, const Binding<bool>& isLoaded);

} // namespace ImageDownloader
