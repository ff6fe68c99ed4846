/*
 * Implements the view's painting and its binding to the image manager. Each load gets a
 * `LoadState`, owned by the view's `m_load` (and by a local while `setImage` runs), while the
 * completion keeps only a weak pointer. Replacing or resetting `m_load` therefore supersedes a
 * load, and a completion whose state is gone never touches the view.
 */
#include "ImageDownloader/ImageView.h"

#include "ImageDownloader/ImageLoadableRequest.h"
#include "ImageDownloader/ImageLoadingOptions.h"
#include "ImageDownloader/ImageManager.h"
#include "ImageDownloader/ModuleMainQueue.h"
#include "ImageDownloader/detail/ScaledImageCache.h"

#include <QPainter>
#include <QPointer>

namespace ImageDownloader {

// One load's identity: a completion may touch the view only while its load
// is still the view's current one.
struct ImageView::LoadState {
    ImageView* view;
};

ImageView::ImageView(QWidget* parent)
    : QWidget(parent)
{
}

ImageView::~ImageView()
{
    cancelDownloadTask();
}

void ImageView::setImage(std::optional<Image> image)
{
    m_image = std::move(image);
    update();
}

void ImageView::setImageScaling(ImageScaling scaling)
{
    m_scaling = scaling;
    update();
}

void ImageView::setBackgroundColor(const QColor& color)
{
    m_backgroundColor = color;
    update();
}

void ImageView::cancelDownloadTask()
{
    // The load is dropped before the task is cancelled, so any completion the cancel leads to
    // finds its state gone and leaves the view alone. `exchange` empties `m_task` before `cancel`
    // runs.
    m_load.reset();
    if (auto task = std::exchange(m_task, nullptr))
        task->cancel();
}

std::shared_ptr<DownloadTask> ImageView::setImage(const std::optional<platform::foundation::URL>& source,
    std::optional<Image> placeholder, const LoadOptions& options, Completion completion)
{
    cancelDownloadTask();
    setImage(std::move(placeholder));
    if (!source) {
        if (completion)
            completion(RetrieveError::request(RetrieveError::Reason::emptyRequest, {}));
        return nullptr;
    }
    auto load = std::make_shared<LoadState>(LoadState { this });
    m_load = load;
    std::weak_ptr<LoadState> weakLoad = load;
    auto& manager = m_manager ? *m_manager : ImageManager::shared();
    auto task = manager.retrieveImage(*source, options, [weakLoad, completion](RetrieveResult result) {
        auto load = weakLoad.lock();
        if (!load) {
            // Superseded: the view may be gone or showing another source.
            if (completion) {
                // A superseded success is reported as `notCurrentSource`, since its image is never
                // shown. Failures, `taskCancelled` included, pass through unchanged.
                if (std::holds_alternative<RetrieveImageResult>(result))
                    completion(RetrieveError { RetrieveError::Group::imageSetting, RetrieveError::Reason::notCurrentSource });
                else
                    completion(result);
            }
            return;
        }
        auto* view = load->view;
        // Clears the binding first, so `isLoading` is false and the task is released by the time
        // the image is set and the completion runs.
        if (view->m_load == load) {
            view->m_load.reset();
            view->m_task.reset();
        }
        if (auto* success = std::get_if<RetrieveImageResult>(&result))
            view->setImage(success->image);
        if (completion)
            completion(result);
    });
    // A memory hit has completed already and cleared the load.
    if (m_load == load)
        m_task = task;
    return task;
}

void ImageView::loadImage(const ImageLoadableResource& request)
{
    // The runnable may run later, so it holds a QPointer, which turns null when the view is
    // deleted. It also holds its own copy of the request's values.
    QPointer<ImageView> weakView(this);
    ImageLoadableRequest copy(request.sourceURL(), request.placeholder(), request.boundsSize(), request.hint());
    mainQueue().runOrAsync([weakView, copy] {
        if (weakView)
            weakView->setImage(copy.sourceURL(), copy.placeholder(), imageLoadingOptions(copy));
    });
}

void ImageView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    if (m_backgroundColor.alpha() > 0)
        painter.fillRect(rect(), m_backgroundColor);
    if (!m_image)
        return;
    painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
    const QImage& image = m_image->qImage();
    QSizeF imageSize = image.deviceIndependentSize();
    QRectF target(rect());
    if (m_scaling == ImageScaling::proportionallyDown) {
        QSizeF fitted = imageSize;
        // Shrinks only when a side is too large, then centres. A 120 x 80 image in a 60 x 60 view
        // becomes 60 x 40 at y 10.
        if (fitted.width() > target.width() || fitted.height() > target.height())
            fitted = imageSize.scaled(target.size(), Qt::KeepAspectRatio);
        target = QRectF(target.center() - QPointF(fitted.width() / 2, fitted.height() / 2), fitted);
    }
    // On whole device pixels, the image scaled once for them (a 2x icon on a
    // 1x screen) and copied as it is at every paint.
    const qreal ratio = devicePixelRatioF();
    // At ratio 2, the 60 x 40 target at (0, 10) becomes the device rect 120 x 80 at (0, 20).
    // Dividing it back by the ratio keeps the drawing on whole device pixels.
    const QRect device(QPoint(qRound(target.left() * ratio), qRound(target.top() * ratio)),
        QSize(qRound(target.width() * ratio), qRound(target.height() * ratio)));
    // A zero-size view or target rounds to an empty rect, and then nothing is scaled or drawn.
    if (device.isEmpty())
        return;
    const QImage shown = detail::ScaledImageCache::shared().scaled(image, device.size());
    painter.drawImage(QRectF(QPointF(device.topLeft()) / ratio, QSizeF(device.size()) / ratio), shown,
        QRectF(shown.rect()));
}

} // namespace ImageDownloader
