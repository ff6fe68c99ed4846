#pragma once

// ImageLoadableView: any object that shows one image can load icon
// requests into it by deriving from this and giving access to its image.
//
// It keeps the view's current load: `loadImage` cancels the previous one
// (whose completion then never sets its image), shows the placeholder when
// the request has one, and sets the retrieved image on success; a failure
// keeps the placeholder. A request without a source fetches nothing and
// leaves the current load as it is.
//
//     class IconCell : public ImageLoadableView {
//         std::optional<Image> image() const override { return m_icon; }
//         void setImage(std::optional<Image> image) override { m_icon = std::move(image); redraw(); }
//     };
//
// Main thread only; completions arrive on the main queue.

#include "ImageDownloader/DownloadTask.h"
#include "ImageDownloader/Image.h"
#include "ImageDownloader/ImageLoadableRequest.h"

#include <memory>
#include <optional>

namespace ImageDownloader {

class ImageManager;

class ImageLoadableView {
public:
    virtual ~ImageLoadableView();

    virtual std::optional<Image> image() const = 0;
    virtual void setImage(std::optional<Image> image) = 0;

    void loadImage(const ImageLoadableRequest& request);
    void cancelImageLoading();

    // The stored task of the current load; null when none runs.
    const std::shared_ptr<DownloadTask>& downloadTask() const { return m_downloadTask; }
    // The retrievals go through this manager; the shared one by default.
    void setImageManager(ImageManager* manager) { m_manager = manager; }

private:
    struct Current {
        ImageLoadableView* view;
    };
    std::shared_ptr<Current> m_current; // identity of the current load; completions hold it weakly
    std::shared_ptr<DownloadTask> m_downloadTask;
    ImageManager* m_manager = nullptr;
};

} // namespace ImageDownloader
