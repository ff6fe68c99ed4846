/*
 * Holds one request and loads it into an attached image view. A load that a hide cancelled starts
 * again when the widget is shown.
 */
#include "ImageDownloader/DeclarativeImage.h"

#include "ImageDownloader/ImageLoadingOptions.h"
#include "ImageDownloader/ImageView.h"
#include "ImageDownloader/ModuleMainQueue.h"

#include <QPointer>
#include <QVBoxLayout>

namespace ImageDownloader {

DeclarativeImage::DeclarativeImage(ImageLoadableRequest request, Binding<bool> isLoaded, QColor placeholderColor,
    Animation animation, QWidget* parent)
    : QWidget(parent)
    , m_request(std::move(request))
    , m_isLoaded(std::move(isLoaded))
    , m_placeholderColor(placeholderColor)
    , m_animation(animation)
{
}

DeclarativeImage::~DeclarativeImage() = default;

void DeclarativeImage::fill(QWidget* parent, QWidget* child)
{
    // Zero margins let the child cover the parent exactly.
    auto* layout = new QVBoxLayout(parent);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(child);
}

void DeclarativeImage::attach(ImageView* imageView)
{
    m_imageView = imageView;
    // Yields to its neighbours' sizes; shows the placeholder colour.
    m_imageView->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    m_imageView->setBackgroundColor(m_placeholderColor);
    updateView();
}

void DeclarativeImage::setRequest(ImageLoadableRequest request)
{
    m_request = std::move(request);
    updateView();
}

void DeclarativeImage::updateView()
{
    // Each update starts a fresh load, so a pending reload is no longer needed.
    m_reloadWhenShown = false;
    m_imageView->setAnimates(m_animation == Animation::plays);
    // A guarded pointer, so a closure that runs after the view is destroyed does nothing.
    QPointer<ImageView> weakView(m_imageView);
    mainQueue().runOrAsync([weakView, request = m_request, isLoaded = m_isLoaded] {
        if (!weakView)
            return;
        weakView->setImage(request.sourceURL(), request.placeholder(), imageLoadingOptions(request),
            [weakView, isLoaded](const RetrieveResult& result) {
                // Only an image result counts; errors and cancellations leave the placeholder
                // colour and the binding as they are.
                if (!std::holds_alternative<RetrieveImageResult>(result))
                    return;
                mainQueue().async([weakView, isLoaded] {
                    if (weakView)
                        weakView->setBackgroundColor(Qt::transparent);
                    // Written even when the view is already gone.
                    isLoaded.set(true);
                });
            });
    });
}

void DeclarativeImage::hideEvent(QHideEvent* event)
{
    // Only a load still running is marked; a finished one stays as it is after the hide.
    if (m_imageView->isLoading())
        m_reloadWhenShown = true;
    m_imageView->cancelDownloadTask();
    QWidget::hideEvent(event);
}

void DeclarativeImage::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (m_reloadWhenShown)
        updateView();
}

} // namespace ImageDownloader
