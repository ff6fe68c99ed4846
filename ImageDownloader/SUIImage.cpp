#include "ImageDownloader/SUIImage.h"

#include "ImageDownloader/ImageLoadingOptions.h"
#include "ImageDownloader/ImageView.h"
#include "ImageDownloader/ModuleMainQueue.h"

#include <QPointer>
#include <QVBoxLayout>

namespace ImageDownloader {

void loadDeclaratively(ImageView& view, const ImageLoadableRequest& request, const Binding<bool>& isLoaded)
{
    QPointer<ImageView> weakView(&view);
    mainQueue().runOrAsync([weakView, request, isLoaded] {
        if (!weakView)
            return;
        weakView->setImage(request.sourceURL(), request.placeholder(), imageLoadingOptions(request),
            [weakView, isLoaded](const RetrieveResult& result) {
                if (!std::holds_alternative<RetrieveImageResult>(result))
                    return;
                mainQueue().async([weakView, isLoaded] {
                    if (weakView)
                        weakView->setBackgroundColor(Qt::transparent);
                    isLoaded.set(true);
                });
            });
    });
}

SUIImage::SUIImage(ImageLoadableRequest request, Binding<bool> isLoaded, QColor placeholderColor, QWidget* parent)
    : QWidget(parent)
    , m_request(std::move(request))
    , m_isLoaded(std::move(isLoaded))
    , m_placeholderColor(placeholderColor)
    , m_imageView(new ImageView(this))
{
    // Made: fills this widget, yields to its neighbours, placeholder colour.
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_imageView);
    m_imageView->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    m_imageView->setBackgroundColor(m_placeholderColor);
    updateView();
}

SUIImage::~SUIImage() = default;

void SUIImage::setRequest(ImageLoadableRequest request)
{
    m_request = std::move(request);
    updateView();
}

void SUIImage::updateView()
{
    m_imageView->setAnimates(true);
    loadDeclaratively(*m_imageView, m_request, m_isLoaded);
}

void SUIImage::hideEvent(QHideEvent* event)
{
    m_imageView->cancelDownloadTask();
    QWidget::hideEvent(event);
}

} // namespace ImageDownloader
