#pragma once

// ImageView: a widget that shows one image, with the library's binding of
// retrievals to it.
//
// The binding keeps one current load per view: `setImage(source, ...)`
// cancels the load it started before, and a load that has been superseded
// (by another `setImage`, by `cancelDownloadTask`, by the view's
// destruction) never sets its image, so a reused view never shows the icon
// of its previous source. `loadImage`/`cancelImageLoading` are the icon
// request's form of the same.
//
//     auto* view = new ImageView(parent);
//     view->loadImage(ImageLoadableRequest(url, placeholder, { 60, 60 }, ImageLoadableHint::roundedIcon()));
//
// Main thread only, as every widget; completions arrive on the main queue.

#include "ImageDownloader/DownloadTask.h"
#include "ImageDownloader/Image.h"
#include "ImageDownloader/ImageLoadableResource.h"
#include "ImageDownloader/LoadOptions.h"
#include "ImageDownloader/RetrieveImageResult.h"

#include <QColor>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

namespace ImageDownloader {

class ImageManager;

class ImageView : public QWidget {
public:
    enum class ImageScaling {
        proportionallyDown, // fits inside, aspect kept, never enlarged
        axesIndependently, // fills the view, aspect not kept
    };
    using Completion = std::function<void(const RetrieveResult&)>;

    explicit ImageView(QWidget* parent = nullptr);
    ~ImageView() override;

    const std::optional<Image>& image() const { return m_image; }
    void setImage(std::optional<Image> image);

    ImageScaling imageScaling() const { return m_scaling; }
    void setImageScaling(ImageScaling scaling);
    // Whether animated images play. Images are decoded to their first frame,
    // so animation never plays; the flag is kept for the views that set it.
    bool animates() const { return m_animates; }
    void setAnimates(bool animates) { m_animates = animates; }
    // Painted under the image: the view's "layer" colour.
    QColor backgroundColor() const { return m_backgroundColor; }
    void setBackgroundColor(const QColor& color);

    // The binding. Cancels the current load; shows `placeholder` (or no
    // image) while loading; on success sets the image. `completion` (may be
    // empty) gets every outcome, a superseded load's as the image-setting
    // error `notCurrentSource`, a cancelled one's as `taskCancelled`.
    // Without a source, nothing is fetched and `completion` gets the
    // request error `emptyRequest`. Returns the download task, if any.
    std::shared_ptr<DownloadTask> setImage(const std::optional<platform::foundation::URL>& source,
        std::optional<Image> placeholder, const LoadOptions& options, Completion completion = {});
    // Ends the current load; it will not set its image.
    void cancelDownloadTask();
    // Whether a load started by `setImage` has not completed yet.
    bool isLoading() const { return m_load != nullptr; }
    // The retrievals go through this manager; the shared one by default.
    void setImageManager(ImageManager* manager) { m_manager = manager; }

    // The icon request's binding: runs on the main queue (at once when
    // already there) unless the view is gone by then; loads with the
    // request's option list and no completion.
    void loadImage(const ImageLoadableResource& request);
    void cancelImageLoading() { cancelDownloadTask(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    struct LoadState;

    std::optional<Image> m_image;
    ImageScaling m_scaling = ImageScaling::proportionallyDown;
    bool m_animates = true;
    QColor m_backgroundColor = Qt::transparent;
    ImageManager* m_manager = nullptr;
    std::shared_ptr<LoadState> m_load; // the current load's identity; replaced by each new load
    std::shared_ptr<DownloadTask> m_task;
};

} // namespace ImageDownloader
