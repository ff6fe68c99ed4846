/* The C interface of the image module, for code of other runtimes
 * (dlopen/dlsym, Python ctypes, ...), shipped as libImageDownloader-runtime.so.
 *
 * Handles are opaque and reference-counted. A function named "Create",
 * "Copy" or a hint's "Get" returns a handle with one reference owned by the
 * caller; release it with the type's Release function. Handles may be used
 * and released on any thread. Strings are UTF-8 and NUL-terminated; the
 * library copies what it keeps.
 *
 * Loads may be started on any thread, in any host: downloads run on a
 * thread of the library's own and need no Qt application. They complete on
 * the main thread of the Qt application (the thread that made the
 * QCoreApplication, whose event loop must run) when the process has one at
 * the first load; otherwise on a thread of the library's own. Exactly one of
 * a load's two callbacks is called, exactly once, then `release` (may be
 * NULL) once with the context. None of them runs before the function that
 * started the load has returned, also when the image comes from the memory
 * cache or the load is started from a callback: so a callback may start the
 * next load, and a caller may hold its own lock around the call. Two
 * failures are the exception: a request without a source URL (or a NULL
 * request), and, in a process without a Qt application, a load for which
 * the library cannot start the thread that its callbacks run on (error
 * 2003, "the download could not start: no queue thread ..."; the next load
 * tries again). Their error callback and `release` run at once, on the
 * caller's thread, before the function returns.
 *
 * Downloads take their proxy from the environment (http_proxy, https_proxy,
 * all_proxy, no_proxy) as libcurl reads it, except that the hosts of this
 * machine (localhost, 127.0.0.0/8, ::1, ::, ::ffff:127.0.0.0/104, 0.0.0.0
 * and ::ffff:0.0.0.0) are always reached directly, also after a redirect.
 * A download
 * fails with error 2003 when it makes no progress for 15 s, takes more than
 * 60 s once connected, or cannot start; one waiting for a connection (six a
 * host) waits for those. The downloads in flight hold at most 32 MiB
 * together; past that, they wait.
 *
 *   QVXImageLoadableHint* hint = QVXImageLoadableHintGetRoundedIcon();
 *   QVXImageLoadingRequest* request = QVXImageLoadingRequestCreate(
 *       "http://127.0.0.1:8080/icons/7.png", NULL, 60, 60, hint);
 *   QVXImageResourceLoaderRetrieveImageURL(request, onFile, onError, context, NULL);
 *   QVXImageLoadingRequestRelease(request);
 *   QVXImageLoadableHintRelease(hint);
 */
#ifndef QVX_IMAGE_RESOURCE_LOADER_H
#define QVX_IMAGE_RESOURCE_LOADER_H

#include <stddef.h>
#include <stdint.h>

#if defined(QVX_BUILDING_LIBRARY)
#    define QVX_C_EXPORT __attribute__((visibility("default")))
#else
#    define QVX_C_EXPORT
#endif

#ifdef __cplusplus
#    define QVX_NOEXCEPT noexcept
extern "C" {
#else
#    define QVX_NOEXCEPT
#endif

typedef struct QVXImageLoadableHint QVXImageLoadableHint;
typedef struct QVXImage QVXImage;
typedef struct QVXImageLoadingRequest QVXImageLoadingRequest;
typedef struct QVXError QVXError;

/* Hints compare by identity: the three shared hints are the same handle on
 * every Get; a created hint is never one of them, whatever its raw value. */
QVX_C_EXPORT QVXImageLoadableHint* QVXImageLoadableHintCreate(int64_t rawValue) QVX_NOEXCEPT;
QVX_C_EXPORT QVXImageLoadableHint* QVXImageLoadableHintGetNone(void) QVX_NOEXCEPT;
QVX_C_EXPORT QVXImageLoadableHint* QVXImageLoadableHintGetRoundedIcon(void) QVX_NOEXCEPT;
QVX_C_EXPORT QVXImageLoadableHint* QVXImageLoadableHintGetNoRAMCache(void) QVX_NOEXCEPT;
QVX_C_EXPORT int64_t QVXImageLoadableHintRawValue(const QVXImageLoadableHint* hint) QVX_NOEXCEPT;
QVX_C_EXPORT QVXImageLoadableHint* QVXImageLoadableHintRetain(QVXImageLoadableHint* hint) QVX_NOEXCEPT;
QVX_C_EXPORT void QVXImageLoadableHintRelease(QVXImageLoadableHint* hint) QVX_NOEXCEPT;

/* Images. Create decodes PNG, JPEG, GIF or BMP bytes (NULL for anything else,
 * or when the library cannot start its thread). */
QVX_C_EXPORT QVXImage* QVXImageCreateWithData(const void* bytes, size_t length) QVX_NOEXCEPT;
QVX_C_EXPORT int64_t QVXImagePixelWidth(const QVXImage* image) QVX_NOEXCEPT;
QVX_C_EXPORT int64_t QVXImagePixelHeight(const QVXImage* image) QVX_NOEXCEPT;
QVX_C_EXPORT double QVXImageScale(const QVXImage* image) QVX_NOEXCEPT;
/* Writes the pixels as RGBA, 8 bits a channel, rows top to bottom, into
 * `buffer` when `capacity` is enough; returns the bytes needed. */
QVX_C_EXPORT size_t QVXImageCopyRGBA(const QVXImage* image, void* buffer, size_t capacity) QVX_NOEXCEPT;
QVX_C_EXPORT QVXImage* QVXImageRetain(QVXImage* image) QVX_NOEXCEPT;
QVX_C_EXPORT void QVXImageRelease(QVXImage* image) QVX_NOEXCEPT;

/* Requests: four values fixed at creation. `sourceURL` NULL (or not a URL):
 * no source; `placeholder` may be NULL; `hint` NULL means the shared none.
 * Bounds in points: 0 x 0 uses the image as delivered; a zero side is left
 * free (the image keeps its shape). The rounded-icon hint draws the image
 * as large as the bounds; every other hint only shrinks it to fit, so larger
 * bounds keep the image's own size. Bounds that are not finite or are
 * negative, and rounded-icon bounds over the pixel cap (4096 x 4096 pixels
 * at the load's scale), make the load fail with the processing error 4001. */
QVX_C_EXPORT QVXImageLoadingRequest* QVXImageLoadingRequestCreate(const char* sourceURL, QVXImage* placeholder,
    double boundsWidth, double boundsHeight, QVXImageLoadableHint* hint) QVX_NOEXCEPT;
/* NULL when absent; valid as long as the handle. */
QVX_C_EXPORT const char* QVXImageLoadingRequestSourceURL(const QVXImageLoadingRequest* request) QVX_NOEXCEPT;
QVX_C_EXPORT QVXImage* QVXImageLoadingRequestCopyPlaceholder(const QVXImageLoadingRequest* request) QVX_NOEXCEPT;
QVX_C_EXPORT double QVXImageLoadingRequestBoundsWidth(const QVXImageLoadingRequest* request) QVX_NOEXCEPT;
QVX_C_EXPORT double QVXImageLoadingRequestBoundsHeight(const QVXImageLoadingRequest* request) QVX_NOEXCEPT;
QVX_C_EXPORT QVXImageLoadableHint* QVXImageLoadingRequestCopyHint(const QVXImageLoadingRequest* request) QVX_NOEXCEPT;
QVX_C_EXPORT QVXImageLoadingRequest* QVXImageLoadingRequestRetain(QVXImageLoadingRequest* request) QVX_NOEXCEPT;
QVX_C_EXPORT void QVXImageLoadingRequestRelease(QVXImageLoadingRequest* request) QVX_NOEXCEPT;

/* Errors, valid for the duration of the error callback only. Loading errors
 * have the domain "com.brivel.imageDownloader" and the codes of the module;
 * file errors the domain "NSPOSIXErrorDomain" and an errno value. */
QVX_C_EXPORT const char* QVXErrorDomain(const QVXError* error) QVX_NOEXCEPT;
QVX_C_EXPORT int64_t QVXErrorCode(const QVXError* error) QVX_NOEXCEPT;
QVX_C_EXPORT const char* QVXErrorLocalizedDescription(const QVXError* error) QVX_NOEXCEPT;

/* `image` and `fileURL` are valid for the duration of the call; retain the
 * image to keep it. */
typedef void (*QVXImageCallback)(void* context, QVXImage* image);
typedef void (*QVXFileURLCallback)(void* context, const char* fileURL);
typedef void (*QVXErrorCallback)(void* context, const QVXError* error);
typedef void (*QVXContextRelease)(void* context);

QVX_C_EXPORT void QVXImageResourceLoaderDownloadImage(const QVXImageLoadingRequest* request, QVXImageCallback onSuccess,
    QVXErrorCallback onError, void* context, QVXContextRelease release) QVX_NOEXCEPT;
/* On success: a "file://" URL of the image's bytes in the temporary
 * directory ($TMPDIR, else /tmp), named by a per-process hash of the source
 * (and of the processing its bounds and hint ask for) with the extension of
 * the bytes' format: "png", "jpeg", "gif", none otherwise. Without bounds
 * (0 x 0) the bytes are the image as delivered; otherwise the processed
 * image as PNG. The library never deletes these files. */
QVX_C_EXPORT void QVXImageResourceLoaderRetrieveImageURL(const QVXImageLoadingRequest* request,
    QVXFileURLCallback onSuccess, QVXErrorCallback onError, void* context, QVXContextRelease release) QVX_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif
