/*
 * Wraps the module's C++ hints, images and loading requests in reference-counted opaque handles
 * and exposes them through C functions; each accessor accepts a null handle and answers with a
 * neutral value (0, 1.0, an empty string or null). A request handle keeps a retained handle of its
 * hint and its own copy of the URL string, so accessors can return pointers that live as long as
 * the request. The two load functions put the caller's C callbacks into a Callbacks value.
 * startLoad fails a null request at once; otherwise it hands the request to ImageResourceLoader
 * with success and error lambdas that report first and then release the caller's context.
 */
#include "ImageDownloader/runtime/QVXImageResourceLoader.h"

#include "ImageDownloader/ImageDownloaderError.h"
#include "ImageDownloader/ImageFormat.h"
#include "ImageDownloader/ImageResourceLoader.h"
#include "ImageDownloader/ModuleMainQueue.h"

#include <QUrl>

#include "logging/handles/RefCountedHandle.h"

#include <atomic>
#include <cstring>
#include <memory>
#include <string>

using namespace ImageDownloader;

using Tracewell::RefCountedHandle;
using Tracewell::releaseHandle;
using Tracewell::retainHandle;

// Hint handle whose HintRef is fixed at creation; request handles store a retained pointer to one
// of these rather than a copy.
struct QVXImageLoadableHint : RefCountedHandle {
    explicit QVXImageLoadableHint(HintRef wrapped)
        : hint(std::move(wrapped))
    {
    }
    const HintRef hint;
};

// Image handle around one Image that the accessors only read.
struct QVXImage : RefCountedHandle {
    explicit QVXImage(Image wrapped)
        : image(std::move(wrapped))
    {
    }
    const Image image;
};

struct QVXImageLoadingRequest : RefCountedHandle {
    // `url` is initialised from `request`, which works only because `request` is declared before
    // `url`; reordering the fields would read an unconstructed member. The hint handle is retained
    // here and released in the destructor.
    QVXImageLoadingRequest(ImageLoadingRequest wrapped, QVXImageLoadableHint* hintHandle)
        : request(std::move(wrapped))
        , url(request.sourceURL() ? request.sourceURL()->absoluteString() : std::string())
        , hint(retainHandle(hintHandle))
    {
    }
    // Balances the constructor's retain, so a request keeps its hint handle alive even after the
    // caller has released its own reference to a created hint.
    ~QVXImageLoadingRequest() { releaseHandle(hint); }
    const ImageLoadingRequest request;
    const std::string url; // kept so the C accessor can hand out a stable pointer
    // Either the caller's handle or the shared none handle, so CopyHint hands back the very
    // pointer the request was made with.
    QVXImageLoadableHint* const hint;
};

// Built on the stack in Callbacks::fail, so the pointer given to onError is valid only during that
// call.
struct QVXError {
    std::string domain;
    std::int64_t code;
    std::string description;
};

namespace {

// The handles of the shared hints: one each, never freed, so that handle
// identity is hint identity.
QVXImageLoadableHint* sharedHandle(const HintRef& hint)
{
    auto* handle = new QVXImageLoadableHint(hint);
    return handle;
}

QVXImageLoadableHint* noneHandle()
{
    // A function-local static is initialised once even when several threads call first, so every
    // Get sees the same handle; the reference taken at creation is never released here.
    static auto* handle = sharedHandle(ImageLoadableHint::none());
    return handle;
}

QVXImageLoadableHint* roundedHandle()
{
    static auto* handle = sharedHandle(ImageLoadableHint::roundedIcon());
    return handle;
}

QVXImageLoadableHint* noRAMCacheHandle()
{
    static auto* handle = sharedHandle(ImageLoadableHint::noRAMCache());
    return handle;
}

// The callbacks of one load, kept until one of them runs.
struct Callbacks {
    QVXErrorCallback onError;
    void* context;
    QVXContextRelease releaseContext;

    // A null onError skips the report only; the context is still released by done, which callers
    // run separately.
    void fail(const platform::foundation::Error& error) const
    {
        QVXError converted { error.domain(), error.code(), error.localizedDescription() };
        if (onError)
            onError(context, &converted);
    }
    void done() const
    {
        if (releaseContext)
            releaseContext(context);
    }
};

// Fails a missing request at once; otherwise starts the load with an error
// handler that reports and then releases the context.
template<class Start>
void startLoad(const QVXImageLoadingRequest* request, const Callbacks& callbacks, Start&& start)
{
    // A null request fails with emptyRequest and releases the context before returning, on the
    // caller's thread.
    if (!request) {
        callbacks.fail(ImageDownloaderError::requestError(ImageDownloaderError::RequestErrorReason::emptyRequest));
        callbacks.done();
        return;
    }
    // The error lambda copies `callbacks` because it may run after this function has returned.
    start(request->request, [callbacks](const platform::foundation::Error& error) {
        callbacks.fail(error);
        callbacks.done();
    });
}

} // namespace

extern "C" {

QVXImageLoadableHint* QVXImageLoadableHintCreate(int64_t rawValue) noexcept
{
    return new QVXImageLoadableHint(ImageLoadableHint::make(rawValue));
}

QVXImageLoadableHint* QVXImageLoadableHintGetNone(void) noexcept
{
    // Adds the caller's reference on top of the one the static keeps.
    return retainHandle(noneHandle());
}

QVXImageLoadableHint* QVXImageLoadableHintGetRoundedIcon(void) noexcept
{
    return retainHandle(roundedHandle());
}

QVXImageLoadableHint* QVXImageLoadableHintGetNoRAMCache(void) noexcept
{
    return retainHandle(noRAMCacheHandle());
}

int64_t QVXImageLoadableHintRawValue(const QVXImageLoadableHint* hint) noexcept
{
    return hint ? hint->hint->rawValue() : 0;
}

QVXImageLoadableHint* QVXImageLoadableHintRetain(QVXImageLoadableHint* hint) noexcept
{
    return retainHandle(hint);
}

void QVXImageLoadableHintRelease(QVXImageLoadableHint* hint) noexcept
{
    releaseHandle(hint);
}

QVXImage* QVXImageCreateWithData(const void* bytes, size_t length) noexcept
{
    // Null or empty data gives null before any decoding is tried.
    if (!bytes || length == 0)
        return nullptr;
    // Before Qt loads its image plug-ins on this thread (see mainQueue()).
    try {
        // mainQueue() can throw ImageDownloaderError; the function is noexcept, so the error
        // becomes a null result.
        mainQueue();
    } catch (const ImageDownloaderError&) {
        return nullptr;
    }
    auto decoded = decodeImage(QByteArray(static_cast<const char*>(bytes), static_cast<qsizetype>(length)), ImageLimits {});
    // decodeImage returns a variant; only its QImage alternative becomes a handle, and any other
    // alternative yields null.
    if (auto* image = std::get_if<QImage>(&decoded))
        return new QVXImage(Image(std::move(*image)));
    return nullptr;
}

int64_t QVXImagePixelWidth(const QVXImage* image) noexcept
{
    return image ? image->image.pixelWidth() : 0;
}

int64_t QVXImagePixelHeight(const QVXImage* image) noexcept
{
    return image ? image->image.pixelHeight() : 0;
}

double QVXImageScale(const QVXImage* image) noexcept
{
    return image ? image->image.scale() : 1.0;
}

size_t QVXImageCopyRGBA(const QVXImage* image, void* buffer, size_t capacity) noexcept
{
    if (!image)
        return 0;
    // Converted on every call. For a 40 x 20 image rowBytes is 160 and needed is 3200; a null
    // buffer or a capacity under 3200 writes nothing but still returns 3200, so the caller can
    // allocate and call again.
    QImage rgba = image->image.qImage().convertToFormat(QImage::Format_RGBA8888);
    auto rowBytes = static_cast<std::size_t>(rgba.width()) * 4;
    auto needed = rowBytes * static_cast<std::size_t>(rgba.height());
    if (buffer && capacity >= needed) {
        for (int row = 0; row < rgba.height(); ++row)
            std::memcpy(static_cast<char*>(buffer) + row * rowBytes, rgba.constScanLine(row), rowBytes);
    }
    return needed;
}

QVXImage* QVXImageRetain(QVXImage* image) noexcept
{
    return retainHandle(image);
}

void QVXImageRelease(QVXImage* image) noexcept
{
    releaseHandle(image);
}

QVXImageLoadingRequest* QVXImageLoadingRequestCreate(const char* sourceURL, QVXImage* placeholder, double boundsWidth,
    double boundsHeight, QVXImageLoadableHint* hint) noexcept
{
    std::optional<platform::foundation::URL> url;
    if (sourceURL)
        url = platform::foundation::URL::fromString(sourceURL);
    std::optional<Image> placeholderImage;
    // Copies the Image rather than retaining the handle, so the caller may release the placeholder
    // handle right after this call.
    if (placeholder)
        placeholderImage = placeholder->image;
    // A null hint becomes the shared none handle, which the request constructor then retains.
    auto* hintHandle = hint ? hint : noneHandle();
    return new QVXImageLoadingRequest(
        ImageLoadingRequest(std::move(url), std::move(placeholderImage), { boundsWidth, boundsHeight }, hintHandle->hint),
        hintHandle);
}

const char* QVXImageLoadingRequestSourceURL(const QVXImageLoadingRequest* request) noexcept
{
    // A request without a source has an empty `url`, which gives null rather than "".
    return request && !request->url.empty() ? request->url.c_str() : nullptr;
}

QVXImage* QVXImageLoadingRequestCopyPlaceholder(const QVXImageLoadingRequest* request) noexcept
{
    if (!request)
        return nullptr;
    auto placeholder = request->request.placeholder();
    // Each call makes a new handle with its own reference, so callers must release every copy.
    return placeholder ? new QVXImage(*placeholder) : nullptr;
}

double QVXImageLoadingRequestBoundsWidth(const QVXImageLoadingRequest* request) noexcept
{
    return request ? request->request.boundsSize().width : 0;
}

double QVXImageLoadingRequestBoundsHeight(const QVXImageLoadingRequest* request) noexcept
{
    return request ? request->request.boundsSize().height : 0;
}

QVXImageLoadableHint* QVXImageLoadingRequestCopyHint(const QVXImageLoadingRequest* request) noexcept
{
    // Retains the stored handle, so the result is the same pointer as the hint given at creation,
    // or the shared none handle.
    return request ? retainHandle(request->hint) : nullptr;
}

QVXImageLoadingRequest* QVXImageLoadingRequestRetain(QVXImageLoadingRequest* request) noexcept
{
    return retainHandle(request);
}

void QVXImageLoadingRequestRelease(QVXImageLoadingRequest* request) noexcept
{
    releaseHandle(request);
}

const char* QVXErrorDomain(const QVXError* error) noexcept
{
    return error ? error->domain.c_str() : "";
}

int64_t QVXErrorCode(const QVXError* error) noexcept
{
    return error ? error->code : 0;
}

const char* QVXErrorLocalizedDescription(const QVXError* error) noexcept
{
    return error ? error->description.c_str() : "";
}

void QVXImageResourceLoaderDownloadImage(const QVXImageLoadingRequest* request, QVXImageCallback onSuccess,
    QVXErrorCallback onError, void* context, QVXContextRelease releaseContext) noexcept
{
    Callbacks callbacks { onError, context, releaseContext };
    // startLoad calls this lambda before returning, so capturing by reference is used only during
    // this call; the inner lambdas copy what they need.
    startLoad(request, callbacks, [&](const ImageLoadingRequest& loading, ImageResourceLoader::OnError fail) {
        ImageResourceLoader::downloadImage(
            loading,
            [callbacks, onSuccess](const Image& image) {
                // The new handle's creation reference is the only one; the callback borrows it,
                // and the release after the call frees it unless the callback retained it.
                auto* handle = new QVXImage(image);
                if (onSuccess)
                    onSuccess(callbacks.context, handle);
                releaseHandle(handle);
                // Runs only after the success callback, so the context is released once, after
                // exactly one of the two callbacks.
                callbacks.done();
            },
            std::move(fail));
    });
}

void QVXImageResourceLoaderRetrieveImageURL(const QVXImageLoadingRequest* request, QVXFileURLCallback onSuccess,
    QVXErrorCallback onError, void* context, QVXContextRelease releaseContext) noexcept
{
    Callbacks callbacks { onError, context, releaseContext };
    startLoad(request, callbacks, [&](const ImageLoadingRequest& loading, ImageResourceLoader::OnError fail) {
        ImageResourceLoader::retrieveImageURL(
            loading,
            [callbacks, onSuccess](const std::filesystem::path& file) {
                // Turns the local path into a fully encoded file URL; the string lives until the
                // lambda ends, so `fileURL` is valid only during the callback.
                auto url = QUrl::fromLocalFile(QString::fromStdString(file.string())).toString(QUrl::FullyEncoded).toStdString();
                if (onSuccess)
                    onSuccess(callbacks.context, url.c_str());
                callbacks.done();
            },
            std::move(fail));
    });
}

} // extern "C"
