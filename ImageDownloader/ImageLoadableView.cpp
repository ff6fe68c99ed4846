/*
 * Runs at most one image load per view at a time. Each load makes a Current token that the view
 * holds strongly and its completion holds weakly. Starting another load or cancelling drops the
 * token, so the earlier completion finds nothing and returns.
 */
#include "ImageDownloader/ImageLoadableView.h"

#include "ImageDownloader/ImageLoadingOptions.h"
#include "ImageDownloader/ImageManager.h"

namespace ImageDownloader {

ImageLoadableView::~ImageLoadableView()
{
    cancelImageLoading();
}

void ImageLoadableView::loadImage(const ImageLoadableRequest& request)
{
    // The placeholder is set before the source check, so a request without a source still shows
    // its placeholder.
    if (auto placeholder = request.placeholder())
        setImage(std::move(placeholder));
    auto source = request.sourceURL();
    if (!source)
        return;
    cancelImageLoading();
    auto current = std::make_shared<Current>(Current { this });
    m_current = current;
    std::weak_ptr<Current> weak = current;
    auto& manager = m_manager ? *m_manager : ImageManager::shared();
    auto task = manager.retrieveImage(*source, imageLoadingOptions(request), [weak](RetrieveResult result) {
        auto current = weak.lock();
        if (!current)
            return; // superseded, cancelled, or the view is gone
        auto* view = current->view;
        // Cleared before setImage, so the view has no current load if setImage starts another one.
        view->m_current.reset();
        view->m_downloadTask.reset();
        if (auto* success = std::get_if<RetrieveImageResult>(&result))
            view->setImage(success->image);
    });
    // If the completion already ran inside retrieveImage, it has reset m_current, so a task
    // returned then is not kept as the current one.
    if (m_current == current)
        m_downloadTask = std::move(task);
}

void ImageLoadableView::cancelImageLoading()
{
    m_current.reset();
    if (auto task = std::exchange(m_downloadTask, nullptr))
        task->cancel();
}

} // namespace ImageDownloader
